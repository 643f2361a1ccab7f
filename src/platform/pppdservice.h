// The dial-up service on Linux: pppd.
//
// pppd starts from an argument vector, never through a shell, and no
// password is in it: "call <name>" for the system's peers file of the
// connection ("provider" when none is named, as with pon; the device, the
// chat script and the privileged options live there), "file <private>",
// "updetach" and "logfile <log>". The private file (owner-only, in an
// owner-only folder) holds the user, the password and, when there is a
// number to dial, a connect line that passes it to the peer's chat script
// as its -T value; it is removed as soon as pppd has read it. A peers file's
// own connect line outranks it (pppd(8), privileged options).
//
// The status comes from pppd itself: while the starting pppd runs the
// dial-up is connecting; its exit status 0 means the link is up, any other
// that the dial failed. The pppd that stays behind is found by its pid file
// in the run folder, and the link is up while it lives and its interface
// exists. Stop signals it (or the pppd still dialling).
//
// Every path comes from the caller: platform code reads no settings.
#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>

#include "platform/networkservice.h"

struct PppdPaths {
    std::string program = "/usr/sbin/pppd";
    // The system's peers folder is named with "call"; any other folder
    // (tests name their own) with "file <folder>/<name>".
    std::string peersDir = "/etc/ppp/peers";
    std::string logFile;    // pppd's log ("logfile"); empty: left out
    std::string privateDir; // the folder of the private option files
    std::string runDir = "/run";
    std::string netDir = "/sys/class/net";
    std::string chatProgram = "/usr/sbin/chat";
    std::string chatScriptsDir = "/etc/chatscripts"; // the chat script is <dir>/<name>
};

class PppdService : public NetworkService {
public:
    explicit PppdService(PppdPaths paths);
    ~PppdService() override;
    PppdService(const PppdService&) = delete;
    PppdService& operator=(const PppdService&) = delete;

    bool Start(const DialOptions& options, std::string& error) override;
    int Status() override;
    int PppStatus() override;
    bool Stop(std::string& error) override;
    // "<pid> <interface> <options file>" of the pppd that holds the link.
    std::string Holder() override;
    // Takes that pppd where it still runs with that options file, and only
    // a process of this user that runs the pppd of the paths with one of
    // this service's private option files.
    bool Adopt(const std::string& holder) override;

    // The exit status of the last pppd that ended its dial (0 when it
    // brought the link up), -1 while none has.
    int LastExitStatus();
    // The link's interface ("ppp0"), empty while none is known.
    std::string Interface();

    // Option texts as pppd's options files read them: in double quotes,
    // with "\" and the quote itself escaped.
    static std::string QuoteOption(const std::string& value);
    // A number pppd may pass on to the connect script's shell: digits, "+",
    // "*", "#" and "," only.
    static bool IsDialNumber(const std::string& number);

private:
    void Update();
    bool DaemonAlive();
    void FindDaemon();
    void RemovePrivateFile();

    const PppdPaths m_paths;
    std::mutex m_mutex;
    pid_t m_starter = -1; // the pppd still dialling
    pid_t m_daemon = -1;  // the pppd that holds the link
    std::string m_privateFile;
    std::string m_interface;
    int m_exitStatus = -1;
    std::string m_daemonFile; // the options file the daemon was started with
    bool m_stopping = false;
};
