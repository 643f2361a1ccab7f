/*
 * Dials and hangs up the operating system's PPP dial-up for a server link. Dial gathers the
 * credentials (a CInit dial profile first, then the per-type defaults of DialCredentials), checks
 * the number, switches the network location, starts the log follower, takes the device lock, and
 * then StartDialUp and FollowDial start the service and poll it. m_remembered, under m_stateMutex,
 * marks a dial-up as this process's; HangUp clears it, stops the service, waits for PPP to report
 * disconnected, and sets it again when that fails. Three separate mutexes guard the remembered
 * flag, the device lock with its owner, and the per-link followers.
 */
#include "transfer/osdialservice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "base/fileutil.h"
#include "base/mutex.h"
#include "platform/appcontext.h"
#include "platform/deployment.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/devicecall.h"
#include "transfer/hangupbound.h"
#include "transfer/ipglue.h"

namespace {

// Factory credentials the carriers' dial-ups need; never logged or shown.
struct CarrierDefault {
    // The connection type that DialCredentials matches; only the first entry with that type is
    // used.
    int type;
    const char* user;
    const char* password;
    const char* remote; // nullptr: unchanged
};
// Types 2 and 3 only fill empty Connection values and keep the dial override; types 10 and 11
// always replace user and password, and a non-null remote replaces the number too.
constexpr CarrierDefault kCarrierDefaults[] = {
    {2, "zavtren", "zavtren", nullptr},
    {3, "quolbeck", "quolbeck", nullptr},
    {10, "plomb", "plomb", nullptr},
    {11, "vud", "vud", "#777"},
};
// Type 9's fall-back password and number (its account name is a deployment
// value).
constexpr const char* kType9Password = "4172kxq";
constexpr const char* kType9Remote = "VEXA";

using fileutil::FromUtf8;
using fileutil::ToUtf8;

// Guards g_lockFolder, which is process-wide and shared by every instance through the static
// accessors.
std::mutex g_lockFolderMutex;
std::string g_lockFolder; // "" for /tmp

// errno is read before the message is built, because building the string could change it. For
// example, {"Connection failed.", 89} is thrown as "Connection failed. 89 - " followed by the
// strerror text.
[[noreturn]] void Fail(const std::string& message, int code)
{
    const int e = errno;
    throw CBlockingSocketException(message + " " + std::to_string(code) + " - " + std::strerror(e), 0);
}

} // namespace

COSDialService::COSDialService(NetworkService& service, LocationSwitch location, Hooks hooks)
    : m_service(service), m_location(std::move(location)), m_hooks(std::move(hooks))
{}

COSDialService::~COSDialService() = default;

void COSDialService::DialCredentials(int type, wxString& user, wxString& password, wxString& remote)
{
    // Reads a fresh copy of the registry settings on every call.
    DialCredentials(ReadTransferSettings(GetRegistry()), type, user, password, remote);
}

void COSDialService::DialCredentials(const TransferSettings& settings, int type, wxString& user, wxString& password,
                                     wxString& remote)
{
    const wxString& phone = settings.connection.phonenum;
    const bool dialoveride = settings.connection.dialoveride;
    const wxString &gwUser = settings.gateway.username, &gwPassword = settings.gateway.password;
    // Only with the dial override set is the number replaced by the Connection phone; otherwise
    // `remote` stays as it was passed in.
    auto overrideNumber = [&] {
        if (dialoveride)
            remote = phone;
    };
    // These types have no defaults, so only the override can apply.
    if (type == 1 || (type >= 4 && type <= 8)) {
        overrideNumber();
        return;
    }
    // Each listed type returns here, so types 9 and 12–23 are never reached through the table.
    for (const CarrierDefault& d : kCarrierDefaults) {
        if (d.type != type)
            continue;
        if (type == 2 || type == 3) {
            if (user.empty())
                user = d.user;
            if (password.empty())
                password = d.password;
            overrideNumber();
        } else {
            user = d.user;
            password = d.password;
            if (d.remote)
                remote = d.remote;
        }
        return;
    }
    // Non-empty Gateway values take precedence over the fall-backs. For example, gateway user "u1"
    // with ISP name "net" gives "u1@net".
    if (type == 9) {
        CInit init;
        const wxString isp = init.GetIspName(type), number = init.GetIspNumber(type);
        user = (gwUser.empty() ? wxString(deploy::kType9DialupAccount) : gwUser) + "@" + isp;
        password = gwPassword.empty() ? wxString(kType9Password) : gwPassword;
        remote = number.empty() ? wxString(kType9Remote) : number;
        return;
    }
    // The Gateway values are used even when empty, giving a user such as "@net". Types outside
    // every range leave all three values untouched.
    if (type >= 12 && type <= 23) {
        CInit init;
        user = gwUser + "@" + init.GetIspName(type);
        password = gwPassword;
        remote = init.GetIspNumber(type);
    }
}

bool COSDialService::IsRemembered()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_remembered;
}

void COSDialService::Forget()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_remembered = false;
}

bool COSDialService::IsConnected()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // A service that is up but not remembered by this process does not count as connected.
    return m_remembered && m_service.Status() == kServiceConnected;
}

std::string COSDialService::Holder()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_remembered ? m_service.Holder() : std::string();
}

// Refuses while a dial-up is already remembered; otherwise the dial-up is remembered only if the
// service accepts the holder.
bool COSDialService::Adopt(const std::string& holder)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_remembered)
        return false;
    m_remembered = m_service.Adopt(holder);
    return m_remembered;
}

// Forget takes m_stateMutex and releases it before m_lockMutex is taken, so the two are never held
// together here. The lock object is only unlocked; it stays until LinkDestroyed.
void COSDialService::Release()
{
    Forget();
    std::lock_guard<std::mutex> lock(m_lockMutex);
    if (m_deviceLock)
        m_deviceLock->Unlock();
}

void COSDialService::LinkDestroyed(CIPGlue& link)
{
    // The follower is taken out under the lock and destroyed outside it, so its join does not
    // block FollowLog for other links.
    std::unique_ptr<LinkFollower> follower;
    {
        std::lock_guard<std::mutex> lock(m_followerMutex);
        auto it = m_followers.find(&link);
        if (it != m_followers.end()) {
            follower = std::move(it->second);
            m_followers.erase(it);
        }
    }
    // Stopped and joined here, outside the lock, while the link still exists.
    follower.reset();

    std::lock_guard<std::mutex> lock(m_lockMutex);
    // Only the link that created the lock unlocks it, but the lock object is dropped whichever
    // link goes.
    if (m_deviceLock && m_lockOwner == &link)
        m_deviceLock->Unlock();
    // Any link that goes takes the lock with it; the next dial makes it anew.
    m_deviceLock.reset();
    m_lockOwner = nullptr;
}

void COSDialService::Credentials(const TransferSettings& settings, wxString& user, wxString& password, wxString& remote)
{
    // The Connection values come first, and the profile fills only the empty ones. The number is
    // the override phone only when the profile allows an override; without a profile, the per-type
    // defaults apply.
    const t_DUNInfo& dun = settings.connection;
    user = dun.username;
    password = dun.password;
    CInit init;
    wxString profileUser, profilePassword, number;
    // Starts as true in case GetDialLogin leaves it unset.
    bool overrideAllowed = true;
    if (init.GetDialLogin(dun.type, DialSubstitutionsOf(settings, GetRegistry()), profileUser, profilePassword, number,
                          overrideAllowed)) {
        if (user.empty())
            user = profileUser;
        if (password.empty())
            password = profilePassword;
        remote = dun.dialoveride && overrideAllowed ? dun.phonenum : number;
    } else {
        DialCredentials(settings, dun.type, user, password, remote);
    }
}

void COSDialService::FollowLog(CIPGlue& link)
{
    if (!m_hooks.followLog)
        return;
    // One follower per link, also when the link dials again.
    std::lock_guard<std::mutex> lock(m_followerMutex);
    // operator[] inserts an empty entry, so if the hook returns null the next dial of this link
    // tries again.
    std::unique_ptr<LinkFollower>& follower = m_followers[&link];
    if (!follower)
        follower = m_hooks.followLog(link);
}

void COSDialService::SetDeviceLockFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_lockFolderMutex);
    g_lockFolder = folder;
}

std::string COSDialService::DeviceLockFolder()
{
    std::lock_guard<std::mutex> lock(g_lockFolderMutex);
    return g_lockFolder.empty() ? std::string("/tmp") : g_lockFolder;
}

void COSDialService::LockDevice(CIPGlue& link, int seconds)
{
    // The first dialling link creates the lock and becomes its owner; later links reuse it. Lock()
    // runs outside m_lockMutex, so a wait of up to `seconds` blocks neither Release nor
    // LinkDestroyed.
    CMutex* deviceLock = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lockMutex);
        if (!m_deviceLock) {
            m_deviceLock = std::make_unique<CMutex>(false, kDeviceLockName, FromUtf8(DeviceLockFolder()));
            m_lockOwner = &link;
        }
        deviceLock = m_deviceLock.get();
    }
    if (HasAppContext())
        GetAppContext().SignalLocal(1);
    // The cast comes before the multiplication, so a large `seconds` does not overflow int. A
    // timeout aborts the link instead of throwing here.
    if (!deviceLock->Lock(static_cast<long>(seconds) * 1000))
        link.AbortWithError(std::string("COM Device is busy. Try again later."));
}

COSDialService::Start COSDialService::StartDialUp(const wxString& connection, const wxString& user,
                                                  const wxString& password, const wxString& remote, Failure& failure)
{
    // The whole decision is made under m_stateMutex, so two links cannot both start a dial-up.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_remembered)
        return Start::Busy; // one dial-up at a time
    const int status = m_service.Status();
    // A dial-up that is still coming up is adopted as it is, without a new start.
    if (status == kServiceConnected || status == kServiceConnecting) {
        m_remembered = true;
        return Start::AlreadyUp;
    }
    if (status == kServiceDisconnecting)
        failure = {"Service is disconnecting.", 89};
    else if (status == kServiceInvalid)
        failure = {"Service is invalid.  Weird.", 89};
    else if (status != kServiceDisconnected)
        failure = {"Unexpected status.", 89};
    // Relies on `failure` arriving with code 0.
    if (failure.code != 0)
        return Start::Failed;
    DialOptions options;
    options.connection = ToUtf8(connection);
    options.user = ToUtf8(user);
    options.password = ToUtf8(password);
    options.remoteAddress = ToUtf8(remote);
    std::string error;
    // The service's own error text is passed on with code 5.
    if (!m_service.Start(options, error)) {
        failure = {error, 5};
        return Start::Failed;
    }
    m_remembered = true;
    return Start::Started;
}

void COSDialService::FollowDial(CIPGlue& link, int connectTimeout, Failure& failure)
{
    // For example, a connectTimeout of 60 gives a deadline 180 s from now. The widening to int64
    // keeps the sum from overflowing.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::int64_t{connectTimeout} + kDialAllowance);
    // The -100 sentinels make the first pass log both lines.
    int lastStatus = -100, lastPpp = -100, status = kServiceConnecting, ppp = kPppUnavailable;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            status = m_service.Status();
            ppp = m_service.PppStatus();
        }
        if (status != lastStatus) {
            link.Log(wxString::Format("%s (%d)", ServiceStatusName(status), status));
            link.Log(wxString::Format("     %s (%d)", PppStatusName(ppp), ppp));
        } else if (ppp != lastPpp) {
            link.Log(wxString::Format("     %s (%d)", PppStatusName(ppp), ppp));
        }
        lastStatus = status;
        lastPpp = ppp;
        // A terminal status ends the loop before any sleep. Cancellation and the deadline are
        // checked after each sleep, so a cancel is seen within about pollMs.
        if (status == kServiceConnected || status == kServiceDisconnected || status == kServiceInvalid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_hooks.pollMs));
        if (link.IsCancelled()) {
            failure = {"Connection canceled by user.", 89};
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            failure = {"Connection failed.", 89};
            break;
        }
    }
    // A connected service still counts as a failure unless PPP is connected too. The PPP state
    // decides the message and the code.
    if (failure.code == 0 && !(ppp == kPppConnected && status == kServiceConnected)) {
        if (ppp == kPppDisconnectingLink)
            failure = {"Connection canceled by user.", 89};
        else if (ppp == kPppDisconnected || ppp == kPppConnected)
            failure = {"Connection failed.", 89};
        else
            failure = {"Bad params.lastMinorStatus (" + std::to_string(ppp) + ").", 22};
    }
    if (failure.code != 0) {
        std::string ignored;
        // The failure is already set, so the stop's error is ignored.
        m_service.Stop(ignored); // a dial that did not come up is not left running
    }
}

bool COSDialService::Dial(CIPGlue& link)
{
    const auto settings = link.Settings();
    const t_DUNInfo& dun = settings->connection;
    wxString user, password, remote;
    Credentials(*settings, user, password, remote);
    // The dial-up's chat is given the number as it is dialled, and nothing
    // that is no number.
    wxString refusal;
    // The source label names where the number came from in the refusal text.
    const std::optional<wxString> dialled =
        DialledNumber(remote,
                      dun.dialoveride && remote == dun.phonenum ? "the Dial Override of the Connection settings"
                                                                : "the connection table",
                      refusal);
    if (!dialled)
        throw CBlockingSocketException(ToUtf8(refusal), 0);
    remote = *dialled;
    // A location that cannot be switched is only logged; the dial goes on.
    if (!m_location.Switch(ToUtf8(dun.connection)))
        link.Log("The network location could not be switched");
    FollowLog(link);
    // The device lock is taken before the service is started, waiting up to the Connection's
    // comtimeout seconds.
    LockDevice(link, dun.comtimeout);
    link.Log(wxString::Format("Dialing %s %s", dun.connection,
                              remote.empty() ? wxString() : wxString::Format("using %s", remote)));

    Failure failure;
    switch (StartDialUp(dun.connection, user, password, remote, failure)) {
    case Start::Busy: return false;
    case Start::AlreadyUp: devicecall::DialledThroughService(settings, Holder()); return true;
    case Start::Started: FollowDial(link, settings->connectTimeout, failure); break;
    case Start::Failed: break;
    }
    // Release forgets the dial-up and unlocks the device before the throw.
    if (failure.code != 0) {
        Release();
        Fail(failure.message, failure.code);
    }
    devicecall::DialledThroughService(settings, Holder());
    // The helper is stopped only after a dial that this call started and that came up.
    if (m_hooks.helperStop)
        m_hooks.helperStop();
    return true;
}

bool COSDialService::HangUp()
{
    {
        // The flag is cleared first, so a concurrent HangUp returns false instead of stopping
        // twice.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_remembered)
            return false;
        m_remembered = false;
    }
    // The dial-up is down once the service has ended it (pppd has ended),
    // not when it has only been asked to: until then, and within the bound,
    // it is waited for.
    std::string message, error;
    int code = 0;
    // A Stop that fails on a dial-up that has already ended counts as success.
    if (!m_service.Stop(error)) {
        // Asked of a dial-up that has ended meanwhile: it is down.
        if (m_service.Status() != kServiceDisconnected)
            message = "Failed with error", code = 5;
    } else {
        m_service.Status();
        int ppp = m_service.PppStatus();
        // At the end of the program, no longer than the end allows.
        const auto deadline = std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_hooks.hangUpLimitMs),
                                       hangupbound::Deadline());
        while (ppp != kPppDisconnected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_hooks.pollMs));
            m_service.Status();
            ppp = m_service.PppStatus();
        }
        if (ppp != kPppDisconnected) {
            if (ppp == kPppConnected || ppp == kPppTerminating || ppp == kPppDisconnectingLink)
                message = "Disconnection failed", code = 89;
            else
                message = std::string("Invalid state = ") + PppStatusName(ppp), code = 22;
        }
    }
    // The device lock is released on failure as well as on success.
    Release();
    if (code != 0) {
        // Not ended: the dial-up is still this program's, up as far as
        // anyone can tell, and the next hang-up asks again.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_remembered = true;
    }
    // The helper is restarted before any throw, so a failed hang-up restarts it too.
    if (m_hooks.helperRestart)
        m_hooks.helperRestart();
    if (code != 0)
        throw CBlockingSocketException(message + " (" + std::to_string(code) + ").", 0);
    // The settle pause follows only a successful hang-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_hooks.settleMs));
    return true;
}
