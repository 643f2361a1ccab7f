/*
 * Drives a router with AT commands through the base class's chat pairs, each command expecting
 * "OK". Authenticate logs in and reads the router's summary; when it differs from the stored one,
 * tracking, firewall and remote management are pushed and the new summary is saved. It then sets
 * the signal level and the ISP parameters. The Wi-Fi and admin setters log in before their single
 * command, and OpenRouterWebPage opens the device address in the browser.
 */
#include "dialers/ipdialzib.h"

#include "dialers/dialconstants.h"
#include "platform/launcher.h"
#include "platform/notifier.h"
#include "settings/init.h"
#include "settings/registry.h"

wxString ZIBFirewallText(int choice)
{
    // Choices 0, 1, 2 and 4 give three comma-separated switch words; any other choice, 3 included,
    // gives empty text, which UpdateFirewall treats as nothing to send.
    switch (choice) {
    case 0: return "disable,disable,disable";
    case 1: return "disable,enable,disable";
    case 2: return "disable,enable,enable";
    case 4: return "enable,enable,enable";
    default: return wxString();
    }
}

bool CIPDialZIB::Command(const wxString& text, ChatMode mode, wxString* reply, const std::vector<wxString>& secrets)
{
    return RunPairs({{text, "OK"}}, mode, reply, secrets);
}

bool CIPDialZIB::Login()
{
    if (!WaitConnected(1000))
        return false;
    wxString password = m_owner->Settings()->connection.ipdevpassword;
    if (password.empty())
        password = dialconst::kRouterFactoryPassword;
    // The password goes in the secrets list with the command.
    return Command("at+login=" + password, CHAT_LOGIN, nullptr, {password});
}

bool CIPDialZIB::UpdateTracking()
{
    const auto settings = m_owner->Settings();
    const t_Tracking& t = settings->tracking;
    auto onOff = [](bool b) { return wxString(b ? "enable" : "disable"); };
    Log("Updating tracking parameters");
    // With fbb on, iop off and isat on the switch fields read "enable,disable,enable" after the
    // interval.
    return Command(
        wxString::Format("at+tracking=%s,%s,%s,%s", t.ZIBinterval, onOff(t.ZIBfbb), onOff(t.ZIBiop), onOff(t.ZIBisat)));
}

bool CIPDialZIB::UpdateFirewall()
{
    const wxString text = ZIBFirewallText(m_owner->Settings()->zib.firewall);
    if (text.empty())
        return true;
    Log("Updating firewall");
    return Command("at+firewall=" + text);
}

bool CIPDialZIB::Authenticate()
{
    if (!Login())
        return false;
    wxString reply;
    if (!Command("at+sum", CHAT_PLAIN, &reply))
        return false;
    wxString summary = reply;
    // Spaces are removed before comparing, so the summary is saved in the same form it is compared
    // in.
    summary.Replace(" ", "");
    const auto settings = m_owner->Settings();
    const t_ZIB& zib = settings->zib;
    if (summary != zib.md5sum) {
        // A tracking failure is logged and passed over, but a firewall or remote-management
        // failure returns before the summary is saved, so the next Authenticate pushes all three
        // again.
        if (!UpdateTracking())
            Log("Detected older version of firmware with no tracking support. Error ignored");
        if (!UpdateFirewall()) {
            Log("Failed to update firewall");
            return false;
        }
        Log("Updating remote management");
        if (!Command(zib.remote ? "at+remotemgt=enable" : "at+remotemgt=disable")) {
            Log("Failed to update remote management");
            return false;
        }
        // The router's summary is kept in the settings object.
        CRegistry& reg = GetRegistry();
        reg.Assign(reg.m_ZIB.md5sum, summary);
        reg.SaveZIB();
    }
    // Signal 0 sends "at+sig=0,0"; signal 30 sends "at+sig=1,30".
    if (!Command(wxString::Format("at+sig=%d,%d", zib.signal > 0 ? 1 : 0, zib.signal))) {
        Log("Failed to set signal level");
        return false;
    }
    const t_DUNInfo& dun = settings->connection;
    wxString refusal;
    // Without the override no number is dialled, unlike the terminal dialer's default.
    const std::optional<wxString> dialled = DialledNumber(dun.dialoveride ? dun.phonenum : wxString(),
                                                          "the Dial Override of the Connection settings", refusal);
    if (!dialled) {
        Log("ERROR: " + refusal);
        Log("Failed to update ISP parameters");
        return false;
    }
    const wxString& number = *dialled;
    // With no number, user name or password, the ISP command is not sent.
    if (number.empty() && dun.username.empty() && dun.password.empty())
        return true;
    // The router cuts the command at its commas: a pause in the number or
    // a comma in the login name would move the fields after it (the
    // password is the last field and is taken whole).
    if (number.Contains(",") || dun.username.Contains(",")) {
        Log(number.Contains(",") ? "ERROR: The router takes no pause (\",\") in the number to dial."
                                 : "ERROR: The router takes no comma in the dial-up user name.");
        Log("Failed to update ISP parameters");
        return false;
    }
    if (!Command(wxString::Format("at+dp=%s,,%s,%s", number, dun.username, dun.password))) {
        Log("Failed to update ISP parameters");
        return false;
    }
    return true;
}

bool CIPDialZIB::SetSSID(const wxString& value)
{
    // An empty value fails before any login; the SSID is not passed as a secret, but the
    // passphrase and admin password are.
    if (value.empty() || !Login())
        return false;
    return Command("at+ssid=" + value);
}

bool CIPDialZIB::SetPassphrase(const wxString& value)
{
    if (value.empty() || !Login())
        return false;
    return Command("at+ssidpsk=" + value, CHAT_PLAIN, nullptr, {value});
}

bool CIPDialZIB::SetAdminPassword(const wxString& value)
{
    if (value.empty() || !Login())
        return false;
    return Command("at+adminpw=" + value, CHAT_PLAIN, nullptr, {value});
}

bool CIPDialZIB::ResetDevice()
{
    if (!Login())
        return false;
    return Command("at+reset");
}

void OpenRouterWebPage()
{
    // Settings are read afresh from the registry, not from a dialer's owner.
    const t_DUNInfo dun = ReadTransferSettings(GetRegistry()).connection;
    wxString host;
    {
        CInit init;
        DialChat dialChat;
        wxString hangupChat, address;
        int port = 0;
        if (init.GetIpDialSettings(dun.type, dialChat, hangupChat, address, port))
            host = address;
    }
    // The override replaces the address even when empty, which leads to the message below.
    if (dun.ipdialoverride)
        host = dun.ipdialaddr;
    if (!host.empty())
        GetLauncher().OpenUrl("http://" + host);
    else
        GetNotifier().Message("Quillfast device must selected under Connection Settings", "Message");
}
