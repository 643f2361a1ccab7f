// The single-instance command channel: a second launch hands its first
// argument to the running instance over a Unix-domain socket in a private
// folder of the user (mode 0600), one execute request per connection.
#pragma once

#include <wx/ipc.h>

// Topic of every request.
inline constexpr const char* kChannelTopic = "wxPelmo";

// The socket path of the channel (its folder is made owner-only), or ""
// when no private folder can be had.
wxString ChannelSocketPath();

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
