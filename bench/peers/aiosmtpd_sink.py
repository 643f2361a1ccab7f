"""An SMTP server on aiosmtpd for the side-by-side benchmark.

aiosmtpd_sink.py PORT FOLDER
    Listens on 127.0.0.1:PORT. Each message is written to a file of its own
    in FOLDER, which is synced, and then the folder is synced, before the
    reply. The writing and the syncs run in worker threads, as a server that
    serves several sessions would do them: the event loop goes on serving
    the other sessions meanwhile. Prints "ready" once it listens; ends when
    its input closes.
"""
import asyncio
import itertools
import os
import sys

from aiosmtpd.controller import Controller


class SyncingHandler:
    def __init__(self, folder):
        self.folder = folder
        self.counter = itertools.count()

    def store(self, content):
        name = os.path.join(self.folder, "%d-%d.mail" % (os.getpid(), next(self.counter)))
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            os.write(fd, content)
            os.fsync(fd)
        finally:
            os.close(fd)
        dfd = os.open(self.folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(dfd)
        finally:
            os.close(dfd)

    async def handle_DATA(self, server, session, envelope):
        await asyncio.get_running_loop().run_in_executor(None, self.store, envelope.original_content)
        return "250 Ok"


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    controller = Controller(SyncingHandler(folder), hostname="127.0.0.1", port=port)
    controller.start()
    print("ready", flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
