// Opening and closing the network under a server link: a network that is
// already up, a dial through a device dialer or the operating system's
// dial-up, or only a login to the accelerator router.
#include <optional>
#include <utility>
#include <vector>

#include "base/fileutil.h"
#include "base/ownedthread.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/dialerfactory.h"
#include "transfer/dialservice.h"
#include "transfer/dialsunderway.h"
#include "transfer/hangupbound.h"
#include "transfer/ipglue.h"
#include "transfer/transferlimits.h"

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
        // The router's login talks on the device connection as a dial does.
        const dialsunderway::Dial underWay(m_cancel);
        if (underWay.Ended())
            AbortWithError(std::string(dialsunderway::kEndedText));
        bool in = false;
        try {
            in = router->Dial(init, zib.host, zib.port);
        } catch (const CBlockingSocketException&) {
            if (underWay.Ended())
                throw CBlockingSocketException(dialsunderway::kEndedText, 0);
            throw;
        }
        if (underWay.Ended())
            AbortWithError(std::string(dialsunderway::kEndedText));
        if (!in)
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
    // Force Disconnect ends the dial (its waits end on the cancel) and waits
    // until it has let go of the device: until its asking of an earlier call
    // is done, and the call it may have raised is hung up here, by this
    // link, with what it was dialled with.
    const dialsunderway::Dial underWay(m_cancel);
    if (!underWay.Ended())
        SettleEarlierCall(underWay);
    if (underWay.Ended()) {
        m_callEnded = true; // nothing dialled: nothing to hang up
        AbortWithError(std::string(dialsunderway::kEndedText));
    }
    m_callEnded = false; // a new call, to be hung up in its turn
    bool up = false;
    try {
        up = CInit().HasIpDial(Settings()->connection.type) ? DialDevice() : DialService();
    } catch (const CBlockingSocketException&) {
        if (underWay.Ended())
            throw CBlockingSocketException(dialsunderway::kEndedText, 0); // hung up already
        throw;
    }
    // A dial that got through all the same is hung up: the user asked for
    // the link down.
    if (underWay.Ended())
        AbortWithError(std::string(dialsunderway::kEndedText));
    return up;
}

void CIPGlue::SettleEarlierCall(const dialsunderway::Dial& underWay)
{
    // Every call in doubt is asked once more to end; whatever comes of it,
    // the dial asked for goes on, and the log says which earlier call may
    // still be up. A dial Force Disconnect ended meanwhile goes no further:
    // Force Disconnect asks what is still in doubt itself.
    if (!devicecall::InDoubt() || devicecall::TakeAskedForTheNextDial())
        return;
    std::vector<std::pair<std::uint64_t, wxString>> earlier;
    for (const std::uint64_t number : devicecall::CallsInDoubt())
        earlier.emplace_back(number, devicecall::Describe(number));
    std::string reply;
    if (HangUpWhatIsUp(reply, transferlimits::kReaskBeforeADial) || underWay.Ended())
        return;
    for (const auto& [number, described] : earlier)
        if (devicecall::InDoubt(number))
            Log("The earlier call through " + described +
                " may still be up: its hang-up was not confirmed. The dial goes on as asked.");
}

bool CIPGlue::HangUpWhatIsUp(std::string& reply, std::optional<std::chrono::milliseconds> bound)
{
    const std::optional<DeviceCall> noted = devicecall::Current();
    CIPGlue link(nullptr, false, noted && noted->settings ? *noted->settings : ReadTransferSettings(GetRegistry()));
    if (noted)
        link.KeepDeviceAfterFailedHangup();
    link.m_hangUpBound = bound;
    bool down = false;
    try {
        down = link.HangUp();
    } catch (const CBlockingSocketException& e) {
        link.Log(e.MessageText());
    }
    link.KeepLink();
    if (down)
        reply = "disconnected";
    else if (devicecall::InDoubt() || GetDialService().IsRemembered())
        reply = kHangUpNotConfirmed;
    else
        reply = kNoCallToHangUp;
    return down;
}

bool CIPGlue::HangUpEarlierCalls(std::uint64_t spared, std::string& reply)
{
    std::vector<std::uint64_t> numbers = devicecall::DeviceCalls();
    std::erase(numbers, spared);
    if (numbers.empty())
        return true;
    CIPGlue link(nullptr, false);
    link.KeepDeviceAfterFailedHangup();
    bool down = true;
    for (const std::uint64_t number : numbers) {
        try {
            down = link.HangUpNoted(number) && down;
        } catch (const CBlockingSocketException& e) {
            link.Log(e.MessageText());
            down = false;
        }
    }
    link.KeepLink();
    if (!down)
        reply = kHangUpNotConfirmed;
    return down;
}

bool CIPGlue::HangUpNoted(std::uint64_t number)
{
    const std::optional<DeviceCall> call = devicecall::Find(number);
    if (!call)
        return true; // its end was confirmed meanwhile
    // The dialer takes the call's own settings (its secrets, its address).
    struct Ends {
        std::uint64_t& call;
        ~Ends() { call = 0; }
    } ends{m_endsCall};
    m_endsCall = number;
    return HangUpCall(true);
}

// A dial-up an earlier run of the program started and never saw end is
// found again where it still runs (never started twice); one that runs no
// more has ended.
static void AdoptNotedDialUp()
{
    const std::uint64_t number = devicecall::ServiceNumber();
    if (number == 0 || GetDialService().IsRemembered())
        return;
    const std::optional<DeviceCall> call = devicecall::Find(number);
    if (!call || call->holder.empty())
        return;
    if (!GetDialService().Adopt(call->holder))
        devicecall::Confirmed(number);
}

bool CIPGlue::HangUp()
{
    // What this link dialled is what it ends. A link that dialled nothing
    // (one made to hang up) ends every call the process has up or may have
    // up: each device call noted, with what it was dialled with, and the
    // dial-up remembered; with none, what the settings name now.
    if (m_raised != Dialled::kNothing)
        return HangUpCall(m_raised == Dialled::kDevice);
    AdoptNotedDialUp();
    const std::vector<std::uint64_t> devices = devicecall::DeviceCalls();
    const bool service = GetDialService().IsRemembered();
    if (devices.empty()) {
        const bool nothingNoted = devicecall::CurrentState() == devicecall::State::kNone;
        return HangUpCall(!service && nothingNoted && CInit().HasIpDial(Settings()->connection.type));
    }
    std::optional<CBlockingSocketException> failure;
    bool down = true;
    for (const std::uint64_t number : devices) {
        try {
            down = HangUpNoted(number) && down;
        } catch (const CBlockingSocketException& e) {
            failure = e;
            down = false;
        }
    }
    if (service) {
        try {
            down = HangUpCall(false) && down;
        } catch (const CBlockingSocketException& e) {
            failure = e;
            down = false;
        }
    }
    if (failure)
        throw *failure;
    return down;
}

bool CIPGlue::HangUpCall(bool device)
{
    // A hang-up that the end of the program cut short is said once, as the
    // end's last line (CHeldLinkControl): the program ends without knowing
    // whether the call is down.
    const auto sayIfCutOff = [] {
        if (hangupbound::Expired())
            hangupbound::NoteCutOff();
    };
    try {
        if (!device) {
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
    m_raised = Dialled::kDevice;
    m_deviceCall = 0;
    CInit init;
    const std::optional<DeviceCall> call = devicecall::Read(init, Settings());
    if (!call || !call->maker)
        return false;
    const std::unique_ptr<DeviceDialer> dialer = call->maker(*this, &m_cancel);
    if (!dialer)
        return false;
    // Noted before the dial begins: a dial cut off once the device may have
    // been asked to raise the call is ended with it too.
    m_deviceCall = devicecall::Dialled(*call);
    return dialer->Dial(init, wxString(), 0);
}

bool CIPGlue::HangUpDevice()
{
    // One hang-up on the device at a time: one that comes while another
    // runs (Stop's and the transfer's own at its end) answers by that one.
    devicecall::HangUpTurn turn(m_endsCall != 0 ? m_endsCall : m_deviceCall);
    if (const std::optional<bool> joined = turn.Joined())
        return *joined;
    // A dial of this link that never began on a device raised nothing.
    if (m_raised == Dialled::kDevice && m_deviceCall == 0)
        return false;
    // The call this link dialled was ended by another hang-up meanwhile.
    if (m_deviceCall != 0 && devicecall::Ended(m_deviceCall)) {
        turn.Outcome(true, 0);
        return true;
    }
    // The call to end: the one this link dialled, or the noted one it was
    // given; else the device as the settings and the table name it now.
    std::uint64_t number = m_endsCall != 0 ? m_endsCall : m_deviceCall;
    std::optional<DeviceCall> call = devicecall::Find(number);
    if (!call && m_endsCall != 0) {
        turn.Outcome(true, 0); // its end was confirmed meanwhile
        return true;
    }
    if (!call) {
        number = 0;
        CInit init;
        call = devicecall::Read(init, Settings());
    }
    // The cancel that ended a dial does not end the hang-up after it: the
    // device may have been asked to raise the call already. Each wait of
    // the hang-up has its own bound.
    auto notCancelled = std::make_shared<std::atomic<bool>>(false);
    // A hang-up with a bound of its own gives up once that has passed.
    std::unique_ptr<OwnedThread> bound;
    if (m_hangUpBound)
        bound = std::make_unique<OwnedThread>(
            "hang-up bound", [flag = notCancelled, wait = *m_hangUpBound](std::stop_token token) {
                if (OwnedThread::SleepFor(token, wait))
                    flag->store(true);
            });
    const std::unique_ptr<DeviceDialer> dialer =
        call && call->maker ? call->maker(*this, notCancelled.get()) : nullptr;
    const bool ok = dialer && dialer->Hangup(*call);
    turn.Outcome(ok, number);
    return ok;
}

bool CIPGlue::DialService()
{
    m_raised = Dialled::kService;
    m_deviceCall = 0;
    return GetDialService().Dial(*this);
}

bool CIPGlue::HangUpService()
{
    // A stop the dial-up refused or did not finish in time leaves it
    // remembered: the call is in doubt until a later stop ends it.
    const std::uint64_t number = devicecall::ServiceNumber();
    try {
        const bool down = GetDialService().HangUp();
        if (down)
            devicecall::Confirmed(number);
        return down;
    } catch (const CBlockingSocketException&) {
        if (GetDialService().IsRemembered())
            devicecall::ServiceUnconfirmed(Settings());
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
    // A link that dialled hangs up whatever the table now says of its type.
    const auto settings = Settings();
    const bool dialled = m_raised != Dialled::kNothing || settings->NeedsDialling();
    if (dialled && !settings->connection.leaveopen && !m_keepLink && !m_callEnded) {
        m_callEnded = true;
        HangUp();
    }
    if (closeFailure)
        throw *closeFailure;
}

void CIPGlue::HangUpIfDialled()
{
    // A remembered dial-up is a dialled call, whatever the table now says of
    // the type, and it is the dial-up that is hung up here.
    DialServiceBackend& service = GetDialService();
    const auto settings = Settings();
    if (service.IsRemembered() && !settings->connection.leaveopen) {
        try {
            HangUpCall(false);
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
