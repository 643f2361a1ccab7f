// The accelerator router: a Wi-Fi router configured with "at+" command
// lines, each answered with "OK". Its dial and hang-up chats are the base
// class's chat scripts; every dial first logs in and pushes the router
// settings. The single commands serve the router settings page.
#pragma once

#include "dialers/ipdialbase.h"

class CIPDialZIB : public CIPDialBase {
public:
    explicit CIPDialZIB(CIPDialOwner* owner) : CIPDialBase(owner) {}

    bool Authenticate() override;

    bool Login();
    bool UpdateTracking();
    bool UpdateFirewall();
    bool SetSSID(const wxString& value);
    bool SetPassphrase(const wxString& value);
    bool SetAdminPassword(const wxString& value);
    bool ResetDevice();

private:
    // One router command: the whole text is sent as one line, "OK" expected.
    bool Command(const wxString& text, ChatMode mode = CHAT_PLAIN, wxString* reply = nullptr,
                 const std::vector<wxString>& secrets = {});
};

// The firewall text of "at+firewall=" for a firewall choice; empty when
// nothing is to be sent (3 and unknown values).
wxString ZIBFirewallText(int choice);

// Opens the router's own web page: the connection type's device address
// (or the profile's override) in the browser; a message when there is none.
void OpenRouterWebPage();
