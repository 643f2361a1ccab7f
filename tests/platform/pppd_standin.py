# Stands in for pppd. It saves its arguments (separated by NUL bytes), a copy of the private option
# file (the file named after the last "file") and the modes of that file
# and its folder into the folder $PPPD_STANDIN_DIR, then plays the script
# in that folder's "script" (JSON): "delay" seconds of dialling, then
# "exit" as its exit status. With exit 0 and "daemon", a daemon stays
# behind as pppd's does: it writes "<rundir>/ppp<unit>.pid", makes the
# interface "<netdir>/ppp<unit>" (unless "interface" is false) and ends
# on SIGTERM (or after a minute), removing both: at once, "term_delay"
# seconds after it, or never with "term_delay" null (SIGKILL ends it).
import json
import os
import shutil
import signal
import sys
import time

folder = os.environ["PPPD_STANDIN_DIR"]
with open(os.path.join(folder, "script")) as f:
    script = json.load(f)
args = sys.argv[1:]
with open(os.path.join(folder, "argv"), "wb") as f:
    f.write(b"\0".join(os.fsencode(a) for a in args))
files = [i for i, a in enumerate(args) if a == "file"]
if files and files[-1] + 1 < len(args):
    private = args[files[-1] + 1]
    shutil.copyfile(private, os.path.join(folder, "private"))
    modes = "%o %o" % (os.stat(private).st_mode & 0o777, os.stat(os.path.dirname(private)).st_mode & 0o777)
    with open(os.path.join(folder, "modes"), "w") as f:
        f.write(modes)

time.sleep(script.get("delay", 0))
if script.get("exit", 0) != 0:
    sys.exit(script["exit"])
if script.get("daemon"):
    ready_r, ready_w = os.pipe()
    if os.fork() == 0:
        os.close(ready_r)
        os.setsid()
        unit = script.get("unit", 0)
        pid_file = os.path.join(script["rundir"], "ppp%d.pid" % unit)
        interface = os.path.join(script["netdir"], "ppp%d" % unit)

        def end(*_):
            shutil.rmtree(interface, ignore_errors=True)
            try:
                os.unlink(pid_file)
            except OSError:
                pass
            os._exit(0)

        term_delay = script.get("term_delay", 0)
        asked = []

        def on_term(*_):
            if term_delay is not None and not asked:
                asked.append(time.time() + term_delay)

        signal.signal(signal.SIGTERM, on_term)
        with open(pid_file, "w") as f:
            f.write("%d\n" % os.getpid())
        if script.get("interface", True):
            os.makedirs(interface, exist_ok=True)
        os.write(ready_w, b"up")
        os.close(ready_w)
        deadline = time.time() + (60 if term_delay is not None else 600)
        while time.time() < deadline and not (asked and time.time() >= asked[0]):
            time.sleep(0.05)
        end()
    os.close(ready_w)
    os.read(ready_r, 2)
sys.exit(0)
