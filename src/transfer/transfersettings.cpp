#include "transfer/transfersettings.h"

#include <mutex>

#include "platform/appcontext.h"
#include "settings/configlock.h"
#include "settings/inireaders.h"
#include "settings/registry.h"

namespace {

TransferSettings CopyMembers(CRegistry& reg)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    TransferSettings s;
    s.gateway = reg.m_GatewayInfo;
    s.connection = reg.m_DUNInfo;
    s.zib = reg.m_ZIB;
    s.tracking = reg.m_Tracking;
    s.domain = reg.domain;
    s.dealer = reg.m_Agent.Tier1Dealer;
    s.blockrestart = reg.blockrestart;
    s.autorestart = reg.autorestart;
    s.concurrency = reg.concurrency;
    s.readpipe = reg.readpipe;
    s.writepipe = reg.writepipe;
    s.hiprioritymsg = reg.hiprioritymsg;
    s.fileTransfer = reg.bEnable;
    s.compression = reg.compression;
    s.proxy = reg.proxy;
    s.reconnect = reg.reconnect;
    s.firewall = reg.firewall;
    s.login = reg.login;
    s.signal = reg.signal;
    return s;
}

} // namespace

TransferSettings ReadTransferSettings(CRegistry& registry)
{
    TransferSettings s = CopyMembers(registry);
    // The derived values come from the copy, outside the lock: the
    // connection table is a file of its own that no settings save changes.
    const int type = s.connection.type;
    const auto net = inireaders::OpenNetIni(GetAppContext().NetIniFile());
    inireaders::ConnectionTimeouts(*net, s.gateway, type, s.connectTimeout, s.transferTimeout);
    s.networkConnection = inireaders::IsNetworkConnectionType(*net, type);
    s.ipBufferSize = inireaders::ReadIpBufferSize(*net, type);
    // A type that forbids an own number dials its own, whatever Dial
    // Override the settings kept from another type (the Connection page
    // greys it for this one): the device dialers read the flag from here.
    if (const wxString name = inireaders::TypeName(*net, type);
        !name.empty() && !inireaders::AllowsOwnNumber(*net, name))
        s.connection.dialoveride = false;
    return s;
}

DialSubstitutions DialSubstitutionsOf(const TransferSettings& settings, CRegistry& registry)
{
    DialSubstitutions with;
    with.loginUser = settings.gateway.username;
    with.loginPassword = settings.gateway.password;
    if (registry.IsLoginOverride()) {
        const wxString user = registry.GetOverrideUser(), password = registry.GetOverridePassword();
        if (!user.empty())
            with.loginUser = user;
        if (!password.empty())
            with.loginPassword = password;
    }
    with.useOwnNumber = settings.connection.dialoveride;
    with.ownNumber = settings.connection.phonenum;
    return with;
}
