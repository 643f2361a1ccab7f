// The single-instance command channel: a second launch hands its first
// argument to the running instance over a Unix-domain socket in a private
// folder of the user (mode 0600), one execute request per connection.
#pragma once

#include <string>
#include <wx/ipc.h>

#include "app/core/channelwords.h"

class wxEvtHandler;

// Topic of every request.
inline constexpr const char* kChannelTopic = "wxPelmo";

// The user's private folder of the channel, "~/.Dunvay.ipc" (made and kept
// owner-only; symbolic links of the user to a folder of the user serve as
// that folder where no other user can change what they lead to), or ""
// when no private folder can be had.
wxString ChannelFolder();
// The socket path of the channel in that folder, or "" without a folder.
wxString ChannelSocketPath();
// The name of the single-instance lock, which lies beside the socket.
wxString InstanceLockName();

// What the channel asks of the program it serves.
class ChannelHost {
public:
    virtual ~ChannelHost() = default;
    // True while a modal dialog is shown: requests are refused then.
    virtual bool IsModalDialogShown() const = 0;
    // Where the commands of a receiver go; nullptr while there is none (no
    // receiver at all once the program is ending).
    virtual wxEvtHandler* ChannelHandler(ChannelReceiver receiver) = 0;
};

// The toolkit opens the channel's sockets without close-on-exec: the
// server marks them close-on-exec, the listening one once it is made and
// each accepted one when its request comes.
class stServer : public wxTCPServer {
public:
    // The host outlives the server.
    explicit stServer(ChannelHost& host) : m_host(host) {}
    bool Create(const wxString& socketPath) override;
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;

private:
    void KeepSocketsFromChildren() const;

    ChannelHost& m_host;
    std::string m_socketPath;
};

class stConnection : public wxTCPConnection {
public:
    // A connection without a host (the client's side) carries out nothing.
    explicit stConnection(ChannelHost* host = nullptr) : m_host(host) {}
    bool OnExecute(const wxString& topic, const void* data, size_t size, wxIPCFormat format) override;

private:
    ChannelHost* m_host;
};

class stClient : public wxTCPClient {
public:
    wxConnectionBase* OnMakeConnection() override;
};
