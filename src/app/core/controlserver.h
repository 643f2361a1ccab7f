// The control port: TCP 3020 on the loopback address, for programs on this
// computer. Each client is served on a session thread of its own (capped),
// its input framed into command lines and answered through the word table
// (app/core/controlline.h), acting on the held link, the log stream and the
// settings. A client that goes has its log stream ended before its
// connection is closed.
//
// The port serves the user who runs the program alone: a connection whose
// socket belongs to anyone else (or to nobody the kernel's socket table
// names) gets the port's "error" reply and is closed, and the application
// log says so. A session that sends nothing for kIdleSeconds is closed,
// unless it streams the log, so that silent clients cannot hold every
// slot.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "net/controlport.h"

class CClientWriter;
class CHeldLinkControl;
class CListener;

class CControlServer {
public:
    static constexpr int kPort = controlport::kPort;
    static constexpr int kIdleSeconds = 60;
    // Tests shorten the idle bound (the program keeps kIdleSeconds).
    static void SetIdleTimeoutMs(int ms);

    // `heldLink` must outlive the server; `showSettings` runs on a session
    // thread (it should hand over to the GUI thread); `logPath` is the
    // application log (empty: the configured one).
    CControlServer(CHeldLinkControl& heldLink, std::function<void()> showSettings, std::string logPath = {});
    // Stops and waits for every session.
    ~CControlServer();

    // False when the port could not be taken: the application log (which
    // the main window shows) then says so, naming the port and why, and
    // whose program holds it where the kernel tells.
    bool Start(int port = kPort);
    void Stop();

private:
    void Session(int sock, const std::atomic<bool>& stop);
    // True when the client's socket belongs to the user running the
    // program; else the refusal is answered and logged.
    static bool ServesOwner(int sock, CClientWriter& writer);

    CHeldLinkControl& m_heldLink;
    std::function<void()> m_showSettings;
    std::string m_logPath;
    std::unique_ptr<CListener> m_listener;
};
