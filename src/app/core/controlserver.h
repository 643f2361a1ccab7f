// The control port: TCP 3020 on the loopback address, for programs on this
// computer. Each client is served on a session thread of its own (capped),
// its input framed into command lines and answered through the word table
// (app/core/controlline.h), acting on the held link, the log stream and the
// settings. A client that goes has its log stream ended before its
// connection is closed.
#pragma once

#include <functional>
#include <memory>

#include "net/controlport.h"

class CHeldLinkControl;
class CListener;

class CControlServer {
public:
    static constexpr int kPort = controlport::kPort;

    // `heldLink` must outlive the server; `showSettings` runs on a session
    // thread (it should hand over to the GUI thread); `logPath` is the
    // application log (empty: the configured one).
    CControlServer(CHeldLinkControl& heldLink, std::function<void()> showSettings, std::string logPath = {});
    // Stops and waits for every session.
    ~CControlServer();

    // False when the port could not be taken; nothing is reported then.
    bool Start(int port = kPort);
    void Stop();

private:
    void Session(int sock, const std::atomic<bool>& stop);

    CHeldLinkControl& m_heldLink;
    std::function<void()> m_showSettings;
    std::string m_logPath;
    std::unique_ptr<CListener> m_listener;
};
