// The single-instance command channel: a second launch hands its first
// argument to the running instance over a Unix-domain socket in a private
// folder of the user (mode 0600), one execute request per connection.
#pragma once

#include <wx/ipc.h>

// Topic of every request.
inline constexpr const char* kChannelTopic = "wxPelmo";

// The user's private folder of the channel, "~/.Dunvay.ipc" (made and kept
// owner-only), or "" when no private folder can be had.
wxString ChannelFolder();
// The socket path of the channel in that folder, or "" without a folder.
wxString ChannelSocketPath();
// The name of the single-instance lock, which lies beside the socket.
wxString InstanceLockName();

class stServer : public wxTCPServer {
public:
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;
};

class stConnection : public wxTCPConnection {
public:
    bool OnExecute(const wxString& topic, const void* data, size_t size, wxIPCFormat format) override;
};

class stClient : public wxTCPClient {
public:
    wxConnectionBase* OnMakeConnection() override;
};
