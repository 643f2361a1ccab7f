// Opening and closing the network under a server link: a network that is
// already up, a dial through a device dialer or the operating system's
// dial-up, or only a login to the accelerator router.
#include <mutex>
#include <optional>

#include "base/fileutil.h"
#include "settings/configlock.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/dialerfactory.h"
#include "transfer/dialservice.h"
#include "transfer/ipglue.h"

namespace {

std::string Utf8(const wxString& s)
{
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

void ReloadSettings(CRegistry& settings)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    settings.Load();
}

} // namespace

bool CIPGlue::NeedsDialling() { return !GetRegistry().IsNetworkConnection(); }

void CIPGlue::Connect()
{
    if (OpenNetwork())
        OpenServerSocket();
}

bool CIPGlue::OpenNetwork()
{
    ReloadSettings(*m_settings);

    if (m_settings->CopyOf(m_settings->m_DUNInfo.useifopen)) {
        try {
            OpenServerSocket();
            Log("Using preexisting open network connection");
            return true;
        } catch (const CBlockingSocketException&) {
            // Not reachable as it is: dial as if the setting were off.
        }
    }

    if (NeedsDialling()) {
        Dial();
        return true;
    }

    const t_ZIB zib = m_settings->CopyOf(m_settings->m_ZIB);
    if (zib.ipdial) {
        std::unique_ptr<DeviceDialer> router = DialerFactory::Create("zib", *this, &m_cancel);
        if (!router) {
            Log("ERROR: no dialer for the accelerator router");
            return false;
        }
        CInit init;
        if (!router->Dial(init, zib.host, zib.port))
            return false;
    }
    return true;
}

void CIPGlue::OpenServerSocket()
{
    if (m_socket->IsOpen())
        m_socket->Close();
    m_socket->Create(SOCK_STREAM);
    const wxString host = CInit().GetHost(m_settings->CopyOf(m_settings->m_GatewayInfo.gateway));
    const int port = m_settings->CopyOf(m_settings->m_GatewayInfo.xport);
    m_serverAddr = CBlockingSocket::GetHostByName(Utf8(host), port & 0xFFFF);
    m_socket->Connect(m_serverAddr);
}

void CIPGlue::ReopenServerSocket()
{
    ReloadSettings(*m_settings);
    OpenServerSocket();
}

bool CIPGlue::Dial() { return CInit().CurrentTypeHasIpDial() ? DialDevice() : DialService(); }

bool CIPGlue::HangUp() { return CInit().CurrentTypeHasIpDial() ? HangUpDevice() : HangUpService(); }

// The device dialer is the one registered under the current type's
// "ipproto" word. A word that names no device dials nothing: the type's
// device address then has nobody to dial it.
bool CIPGlue::DialDevice()
{
    CInit init;
    const wxString word = init.GetIpProto(m_settings->CopyOf(m_settings->m_DUNInfo.type));
    std::unique_ptr<DeviceDialer> dialer = DialerFactory::Create(fileutil::ToUtf8(word), *this, &m_cancel);
    return dialer && dialer->Dial(init, wxString(), 0);
}

bool CIPGlue::HangUpDevice()
{
    CInit init;
    const wxString word = init.GetIpProto(m_settings->CopyOf(m_settings->m_DUNInfo.type));
    std::unique_ptr<DeviceDialer> dialer = DialerFactory::Create(fileutil::ToUtf8(word), *this, &m_cancel);
    return dialer && dialer->Hangup(init);
}

bool CIPGlue::DialService() { return GetDialService().Dial(*this); }

bool CIPGlue::HangUpService() { return GetDialService().HangUp(); }

void CIPGlue::CloseLink()
{
    // A failed close must not leave a paid link up: the hang-up runs first,
    // the close failure is passed on after it.
    std::optional<CBlockingSocketException> closeFailure;
    try {
        m_socket->Close();
    } catch (const CBlockingSocketException& e) {
        closeFailure = e;
    }
    if (NeedsDialling() && !m_settings->CopyOf(m_settings->m_DUNInfo.leaveopen) && !m_keepLink)
        HangUp();
    if (closeFailure)
        throw *closeFailure;
}

void CIPGlue::HangUpIfDialled()
{
    DialServiceBackend& service = GetDialService();
    if (NeedsDialling() && service.IsRemembered() && !m_settings->CopyOf(m_settings->m_DUNInfo.leaveopen)) {
        try {
            HangUp();
        } catch (const CBlockingSocketException& e) {
            Log(e.MessageText());
        }
    }
    service.Forget();
}

bool CIPGlue::IsLinkUp()
{
    if (!m_socket->IsOpen())
        return false;
    DialServiceBackend& service = GetDialService();
    if (service.IsRemembered())
        return service.IsConnected();
    return m_socket->IsAlive();
}

void CIPGlue::MarkLinkKept() { m_settings->Assign(m_settings->m_DUNInfo.leaveopen, true); }
