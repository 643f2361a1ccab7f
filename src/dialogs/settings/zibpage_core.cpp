/*
 * Moves the router page's values between CZIBPageCore and the zib group of the settings object,
 * holding SettingsLock whenever the settings are read or written. Check validates the typed values
 * before Save converts and stores them. SetAccess and FactoryDefaults talk to the router through a
 * CZIBIPContainer made for each call, and write the settings only after the router reports
 * success. kAccess gives SetAccess, for each Access value, its messages, the router call and the
 * setting to store.
 */
#include "dialogs/settings/zibpage_core.h"

#include <exception>
#include <mutex>

#include "base/textutil.h"
#include "dialers/zibipcontainer.h"
#include "dialogs/settings/settingssheet_core.h"
#include "settings/configlock.h"
#include "settings/registry.h"

namespace {

// One row per Access value, in the enum's order, because kAccess is indexed by that value.
struct AccessRow {
    const char* emptyMessage;
    const char* blankMessage;
    bool (CZIBIPContainer::*send)(const wxString&);
    wxString t_ZIB::*setting;
};

const AccessRow kAccess[] = {
    {"SSID must not be blank", "SSID must not contain blanks or control characters", &CZIBIPContainer::SetSSID,
     &t_ZIB::SSID},
    {"Pre Shared Key must not be blank", "Pre Shared Key must not contain blanks or control characters",
     &CZIBIPContainer::SetPassphrase, &t_ZIB::PSK},
    {"Admin password must not be blank", "Admin password must not contain blanks or control characters",
     &CZIBIPContainer::SetAdminPassword, &t_ZIB::admin},
};

} // namespace

void CZIBPageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    const t_ZIB& z = reg.m_ZIB;
    // The idle time is stored in seconds and shown in whole minutes: 150 stored seconds show as 2
    // and are saved back as 120.
    idleMinutes = z.idle / 60;
    signal = z.signal;
    // A stored choice outside the list shows the first one (and saves it).
    firewall = z.firewall >= 0 && z.firewall <= 4 ? z.firewall : 0;
    ssid = z.SSID;
    psk = z.PSK;
    admin = z.admin;
    remote = z.remote;
    ipdial = z.ipdial;
    hostPort = wxString::Format("%s:%d", z.host, z.port);
}

wxString CZIBPageCore::Check() const
{
    if (wxString refusal = AtLeastRefusal(idleMinutes.text, "Maximum Idle Time", 0, kMaxIdleMinutes); !refusal.empty())
        return refusal;
    if (!hostPort.Contains(":"))
        return wxString::Format("Invalid Host[:Port] (%s) specified in ip dial override", hostPort);
    // An address that ends in the colon stands for port 0.
    if (wxString refusal = PortRefusal(hostPort.AfterFirst(':'), "The port of the IP Host:Port", EmptyNumber::Allowed);
        !refusal.empty())
        return refusal;
    if (!IsNumberIn(signal.text, 0, 100))
        return "Signal strength must be between 0-100%";
    return {};
}

void CZIBPageCore::Save()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    t_ZIB& z = reg.m_ZIB;
    // Check keeps idleMinutes at most kMaxIdleMinutes, so the product fits in an int.
    z.idle = idleMinutes.Value() * 60;
    z.signal = signal.Value();
    z.firewall = firewall;
    z.remote = remote;
    z.ipdial = ipdial;
    // The next login pushes the firewall, remote-management and tracking
    // options again.
    z.md5sum.clear();
    // Check has ensured a colon, so colon is not negative here; the host is the text before the
    // first colon and the port the text after it.
    const int colon = hostPort.Find(':');
    z.host = hostPort.Left(static_cast<size_t>(colon));
    z.port = NumberText(hostPort.Mid(static_cast<size_t>(colon) + 1)).Value();
    reg.SaveZIB();
}

wxString CZIBPageCore::SetAccess(Access which)
{
    const AccessRow& row = kAccess[which];
    // Listed in the enum's order, the same order as kAccess.
    wxString* const fields[] = {&ssid, &psk, &admin};
    const wxString value = *fields[which];
    if (value.empty())
        return row.emptyMessage;
    // The router chat splits a command line at blanks: a value holding one
    // would reach the router cut short and still be answered "OK".
    if (textutil::HasBlankOrControl(value, textutil::Controls::WithLatin1))
        return row.blankMessage;
    bool ok = false;
    try {
        // A router object made for each call, inside the try, so an exception from building it or
        // from the send counts as a connection error.
        CZIBIPContainer router;
        ok = (router.*row.send)(value);
    } catch (...) {
        ok = false;
    }
    if (!ok)
        return "Connection error";
    // The settings lock is taken only after the router has answered, so the router exchange runs
    // without holding it.
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    reg.m_ZIB.*row.setting = value;
    reg.SaveZIB();
    return {};
}

wxString CZIBPageCore::FactoryDefaults()
{
    bool ok = false;
    try {
        CZIBIPContainer router;
        ok = router.ResetDevice();
    } catch (...) {
        ok = false;
    }
    if (!ok)
        return "Connection error";
    // The members are emptied too, so a page that copies m_core after the reset can show the
    // fields empty.
    ssid.clear();
    psk.clear();
    admin.clear();
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    reg.m_ZIB.SSID.clear();
    reg.m_ZIB.PSK.clear();
    reg.m_ZIB.admin.clear();
    reg.SaveZIB();
    return {};
}
