// Opening and closing the network under a server link: a network that is
// already up, a dial through a device dialer or the operating system's
// dial-up, or only a login to the accelerator router.
#include <optional>

#include "base/fileutil.h"
#include "settings/init.h"
#include "transfer/callindoubt.h"
#include "transfer/dialerfactory.h"
#include "transfer/dialservice.h"
#include "transfer/hangupbound.h"
#include "transfer/ipglue.h"

void CIPGlue::Connect()
{
    if (OpenNetwork())
        OpenServerSocket();
}

bool CIPGlue::OpenNetwork()
{
    ReloadSettings();
    const auto settings = Settings();

    if (settings->connection.useifopen) {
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

    const t_ZIB& zib = settings->zib;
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
    const auto settings = Settings();
    m_socket->Create(SOCK_STREAM, settings->ipBufferSize);
    const wxString host = CInit().GetHost(settings->gateway.gateway);
    m_serverAddr = CBlockingSocket::GetHostByName(fileutil::ToUtf8(host), settings->gateway.xport & 0xFFFF);
    m_socket->Connect(m_serverAddr, settings->connectTimeout);
}

void CIPGlue::ReopenServerSocket()
{
    ReloadSettings();
    OpenServerSocket();
}

bool CIPGlue::Dial()
{
    m_callEnded = false; // a new call, to be hung up in its turn
    return CInit().HasIpDial(Settings()->connection.type) ? DialDevice() : DialService();
}

bool CIPGlue::HangUp()
{
    // A hang-up that the end of the program cut short is said once: the
    // program ends without knowing whether the call is down.
    const auto sayIfCutOff = [this] {
        if (hangupbound::FirstCutOff())
            Log(wxString::Format("The hang-up was not confirmed before the program ended (the device had %d "
                                 "seconds): the link may still be up.",
                                 static_cast<int>(hangupbound::kAtProgramEnd.count())));
    };
    try {
        if (!CInit().HasIpDial(Settings()->connection.type)) {
            const bool down = HangUpService(); // false: nothing to hang up
            m_callEnded = m_callEnded || down;
            return down;
        }
        if (HangUpDevice()) {
            m_callEnded = true;
            return true;
        }
    } catch (const CBlockingSocketException&) {
        sayIfCutOff();
        throw;
    }
    sayIfCutOff();
    return false;
}

// The device dialer is the one registered under the current type's
// "ipproto" word. A word that names no device gives none: the type's
// device address then has nobody to dial it or hang it up.
std::unique_ptr<DeviceDialer> CIPGlue::DeviceDialerFor(CInit& init, std::atomic<bool>* cancel)
{
    const wxString word = init.GetIpProto(Settings()->connection.type);
    return DialerFactory::Create(fileutil::ToUtf8(word), *this, cancel);
}

bool CIPGlue::DialDevice()
{
    CInit init;
    const std::unique_ptr<DeviceDialer> dialer = DeviceDialerFor(init, &m_cancel);
    return dialer && dialer->Dial(init, wxString(), 0);
}

bool CIPGlue::HangUpDevice()
{
    // The cancel that ended a dial does not end the hang-up after it: the
    // device may have been asked to raise the call already. Each wait of
    // the hang-up has its own bound.
    std::atomic<bool> notCancelled{false};
    CInit init;
    const std::unique_ptr<DeviceDialer> dialer = DeviceDialerFor(init, &notCancelled);
    return dialer && dialer->Hangup(init);
}

bool CIPGlue::DialService() { return GetDialService().Dial(*this); }

bool CIPGlue::HangUpService()
{
    // A stop the dial-up refused or did not finish in time leaves it
    // remembered: the call is in doubt until a later stop ends it.
    try {
        const bool down = GetDialService().HangUp();
        if (down)
            callindoubt::Settle();
        return down;
    } catch (const CBlockingSocketException&) {
        if (GetDialService().IsRemembered())
            callindoubt::Note(Settings());
        throw;
    }
}

void CIPGlue::CloseLink(Ending ending)
{
    // A failed close must not leave a paid link up: the hang-up runs first,
    // the close failure is passed on after it.
    std::optional<CBlockingSocketException> closeFailure;
    try {
        if (ending == Ending::kGivenUp)
            m_socket->Abort();
        else
            m_socket->Close();
    } catch (const CBlockingSocketException& e) {
        closeFailure = e;
    }
    // One hang-up per closing of a call: a link closed again (destroyed
    // after its closing hung up, confirmed or not) does not reach the device
    // a second time.
    const auto settings = Settings();
    if (settings->NeedsDialling() && !settings->connection.leaveopen && !m_keepLink && !m_callEnded) {
        m_callEnded = true;
        HangUp();
    }
    if (closeFailure)
        throw *closeFailure;
}

void CIPGlue::HangUpIfDialled()
{
    DialServiceBackend& service = GetDialService();
    const auto settings = Settings();
    if (settings->NeedsDialling() && service.IsRemembered() && !settings->connection.leaveopen) {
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
