#include "dialogs/settings/gatewaypage_core.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#include "base/textutil.h"
#include "dialogs/settings/settingssheet_core.h"
#include "mailservice/mailfile.h"
#include "settings/gatewayaccount.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "settings/scrambler.h"

using textutil::ByteLength;
using textutil::HasBlankOrControl;

namespace {

// The port box offers the connection table's names for the ports, which may
// say more after the number ("443 (SSL)"): a name stands for the number it
// begins with. Nothing when it begins with none.
std::optional<std::int64_t> PortOfName(const wxString& name)
{
    wxString rest = wxString(name).Trim(false);
    if (rest.StartsWith("+") || rest.StartsWith("-"))
        rest.Remove(0, 1);
    if (rest.empty() || rest[0] < '0' || rest[0] > '9')
        return std::nullopt;
    return textutil::LeadingInteger(name);
}

} // namespace

void CGatewayPageCore::Load()
{
    CRegistry& reg = GetRegistry();
    const t_GatewayInfo g = reg.CopyOf(reg.m_GatewayInfo);
    realName = g.realname;
    connectTimeout = g.connection_timeout;
    host = g.gateway;
    port = wxString::Format("%d", g.xport);
    transferTimeout = g.xfer_timeout;
    user = g.username;
    password = g.password;
    m_oldUser = user;
    m_oldPassword = password;
    m_oldRealName = realName;

    CInit init;
    hostNames = init.GetHostNames();
    portNames = init.GetPortNames();
    if (portNames.empty())
        portNames = {"23", "80", "443", "3333"};
    // A stored port that the list lacks is offered too, so an untouched OK
    // keeps it.
    if (std::find(portNames.begin(), portNames.end(), port) == portNames.end())
        portNames.push_back(port);

    verifyPassword = ScrambleSettingsPassword(g.set_password);
    enterPassword = verifyPassword;
    protectSpool = g.is_password_spool;
    protectAccounts = g.is_password_accounts;
    protectSettings = g.is_password;
    timeoutOverride = g.bTimeOutOverride;
}

wxString CGatewayPageCore::Check()
{
    const int at = user.Find('@');
    if (at != wxNOT_FOUND)
        user.Truncate(static_cast<size_t>(at));
    if (!user.empty() && realName.empty())
        return "Please enter a value for Real Name.";
    if (protectSettings) {
        if (enterPassword != verifyPassword)
            return "Access restriction passwords do not match";
        if (enterPassword.empty())
            return "Access restriction passwords must not be blank";
    }
    if (!password.empty() && !user.empty()) {
        if (ByteLength(password) < 6)
            return wxString::Format("Password must be %d characters or longer.", 6);
        if (ByteLength(user) < 3)
            return wxString::Format("Username must be %d characters or longer.", 3);
    }
    // The user name becomes a folder and a key of the users and passwords
    // files, and both go into the blank-separated login line of the server.
    if (!user.empty() && (!CInit::IsStorableUserName(user) || HasBlankOrControl(user)))
        return "The user name cannot hold blanks, control characters, \"/\", \"\\\", \"=\" or brackets.";
    if (!user.empty() && IsDataFolderEntry(user))
        return DataFolderEntryRefusal(user);
    // "user+sub" is the mailbox of that user's sub-account, there now or
    // made later. A name already in use keeps working.
    if (!user.IsSameAs(m_oldUser, false) && user.Find('+') != wxNOT_FOUND)
        return "The user name cannot hold \"+\": a name \"user+name\" is the mailbox of a sub-account of that user.";
    // The main identity's password would replace that user's own, and its
    // mailbox would be the main identity's.
    if (!user.empty() && !user.IsSameAs(m_oldUser, false) && IsMailUser(user))
        return wxString::Format("The user %s already exists. Choose another user name, or delete that user first "
                                "(Primary User Account Management).",
                                user);
    if (HasBlankOrControl(password))
        return "The password cannot hold blanks or control characters.";
    // The number a port name begins with is checked; a name without one is
    // refused as it is. Only a field the user can change is checked: a
    // greyed one keeps and saves what it holds.
    if (!portGreyed) {
        const std::optional<std::int64_t> portNumber = PortOfName(port);
        const wxString portText = portNumber ? wxString::Format("%lld", static_cast<long long>(*portNumber)) : port;
        if (wxString refusal = PortRefusal(portText, "The TCP/IP Port #"); !refusal.empty())
            return refusal;
    }
    // The timeouts are greyed while the override is off.
    if (!timeoutOverride)
        return {};
    if (!connectTimeoutGreyed) {
        if (wxString refusal =
                AtLeastRefusal(connectTimeout.text, "Seconds before connection timeout", 0, kMaxTimeoutSeconds);
            !refusal.empty())
            return refusal;
    }
    if (transferTimeoutGreyed)
        return {};
    return AtLeastRefusal(transferTimeout.text, "Seconds before send/receive timeout", 0, kMaxTimeoutSeconds);
}

bool CGatewayPageCore::Save(wxString& message)
{
    message = Check();
    if (!message.empty())
        return false;
    user = MailboxFolderName(user); // kept as its mailbox folder is named
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        t_GatewayInfo& g = reg.m_GatewayInfo;
        g.realname = realName;
        g.connection_timeout = connectTimeout.Value();
        g.gateway = host;
        // Checked, 0..65535, unless greyed: then what it holds, held to int.
        g.xport = static_cast<int>(std::clamp<std::int64_t>(PortOfName(port).value_or(0), INT_MIN, INT_MAX));
        g.xfer_timeout = transferTimeout.Value();
        g.username = user;
        g.password = password;
        g.is_password = protectSettings;
        g.is_password_spool = protectSpool;
        g.is_password_accounts = protectAccounts;
        g.set_password = ScrambleSettingsPassword(enterPassword);
        g.bTimeOutOverride = timeoutOverride;
        reg.SaveGateway();
    }
    // Stopping the mail programs loses their open compose windows: only a
    // real change of the account is carried over.
    const bool changed = user != m_oldUser || password != m_oldPassword || realName != m_oldRealName;
    if (changed)
        ApplyGatewayAccount(m_oldUser, user, password, realName);
    m_oldUser = user;
    m_oldPassword = password;
    m_oldRealName = realName;
    return changed;
}

void ApplyDomainChange(const wxString& domainBefore, bool accountApplied)
{
    CRegistry& reg = GetRegistry();
    if (accountApplied || reg.CopyOf(reg.domain) == domainBefore)
        return;
    const t_GatewayInfo g = reg.CopyOf(reg.m_GatewayInfo);
    ApplyGatewayAccount(g.username, g.username, g.password, g.realname);
}
