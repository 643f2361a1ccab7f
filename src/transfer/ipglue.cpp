/*
 * Implements the server link. It wraps a blocking socket that watches the link's cancel flag, and
 * keeps a per-link log file that falls back to the window. Its line and byte I/O turns socket
 * failures into AbortWithError, which closes the link and then throws. It sets nested per-exchange
 * deadlines and low-speed watches, and sends the protocol's login, logout and heartbeat words.
 * Settings are held as a shared snapshot that is never changed in place: ReplaceSettings swaps it
 * under a mutex, so a caller keeps the copy it took.
 */
#include "transfer/ipglue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <wx/event.h>

#include "base/fileutil.h"
#include "platform/appcontext.h"
#include "platform/events.h"
#include "platform/notifier.h"
#include "settings/configlock.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/dialservice.h"

namespace {

// Serialises the lines of every link of the process.
std::mutex& LogLock()
{
    // One mutex shared by every link and by AppendToAppLog, so that whole lines from different
    // threads do not interleave.
    static std::mutex m;
    return m;
}

// Counts heartbeat calls across every link of the process, not per link.
std::atomic<int> g_heartbeats{0};

using fileutil::ToUtf8;

// The clock of a log line: "HH:MM:SS", local time.
std::string LogClock()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // "HH:MM:SS" takes 8 characters plus the terminating NUL, well within 16.
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
    return clock;
}

// While the data folder that holds the application log is away, a line of
// it goes to the window's log and to the standard error (the session's log)
// instead: the file is neither written nor made.
void ToWindow(const std::string& line)
{
    // The line goes to standard error first. It is queued to the window only when an application
    // context with an event sink exists; wxQueueEvent takes ownership of the event.
    fileutil::WriteAll(STDERR_FILENO, line);
    if (const AppContext* app = FindAppContext(); app && app->EventSink()) {
        auto* event = new wxThreadEvent(wxEVT_THREAD, EVT_LOG_APPENDED);
        event->SetString(fileutil::FromUtf8(fileutil::TextAsUtf8(line)));
        wxQueueEvent(app->EventSink(), event);
    }
}

// A login word must stay one word of one line.
bool IsSafeLoginWord(const std::string& s) { return s.find_first_of(std::string(" \r\n\0", 4)) == std::string::npos; }

} // namespace

// Reads the transfer settings from the registry once, here; later changes reach the link only
// through ReloadSettings or ReplaceSettings.
CIPGlue::CIPGlue(wxEvtHandler* eventSink, bool firstTransaction)
    : CIPGlue(eventSink, firstTransaction, ReadTransferSettings(GetRegistry()))
{}

// The floor and the low-speed window are clamped to at least 1, so a zero or negative setting
// never reaches the watch or the deadline arithmetic.
CIPGlue::CIPGlue(wxEvtHandler* eventSink, bool firstTransaction, const TransferSettings& settings)
    : m_socket(std::make_unique<CBlockingSocket>(&m_cancel)), m_eventSink(eventSink),
      m_transferTimeout(settings.transferTimeout), m_floorBitsPerSecond(std::max(1, settings.floorBitsPerSecond)),
      m_lowSpeedWindowSeconds(std::max(1, settings.lowSpeedWindowSeconds)),
      m_settings(std::make_shared<const TransferSettings>(settings))
{
    m_serverAddr.sin_family = AF_INET;
    m_logPath = ToUtf8(CInit().GetAppLogFile());
    const std::string& path = m_logPath;
    // Its lines go to the window alone while the data folder is away.
    std::string away;
    m_logFd = fileutil::UniqueFd(OpenWithDataFolder(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666, away));
    // While the data folder is away, the log is neither emptied nor reported as failing; Log then
    // routes each line to the window.
    if (!away.empty())
        return;
    // Emptied where it is, counted, so that the window's log monitor reads
    // the new log from its start.
    if (m_logFd && firstTransaction && !fileutil::EmptyInPlace(m_logFd.Get()))
        m_logFd.Reset();
    // Reached when the open or the emptying failed. The link still runs, but its lines are dropped
    // unless the data folder is later found away.
    if (!m_logFd)
        GetNotifier().Message(wxString::Format("Failed to create application log %s: %s.", fileutil::FromUtf8(path),
                                               fileutil::FromUtf8(std::strerror(errno))),
                              "Message");
}

CIPGlue::~CIPGlue()
{
    // Exceptions from closing are logged and never leave the destructor.
    try {
        CloseLink();
    } catch (const CBlockingSocketException& e) {
        Log(e.MessageText());
    } catch (...) {
        Log("Unknown exception");
    }
    // Anything thrown here is swallowed, so the destructor cannot throw.
    try {
        GetDialService().LinkDestroyed(*this);
        if (HasAppContext())
            GetAppContext().SignalLocal(2);
    } catch (...) {}
}

void CIPGlue::Log(const wxString& text, const wxString& source)
{
    // A line reads, for example, "CMail[7] 12:34:56 text", with the socket's descriptor in the
    // brackets.
    const std::string line = ToUtf8(source.empty() ? wxString("CMail") : source) + "[" +
        std::to_string(m_socket->Descriptor()) + "] " + LogClock() + " " + ToUtf8(text) + "\n";
    if (!m_logFd) {
        // With no log file, a line reaches the window only while the data folder is away;
        // otherwise it is dropped.
        if (!AwayWithDataFolder(m_logPath).empty())
            ToWindow(line);
        return;
    }
    std::lock_guard<std::mutex> lock(LogLock());
    // A line the open log refuses (its disk pulled while the transfer ran,
    // or full) is shown in the window, not lost: how the transfer ended is
    // seen there, also once the disk is back.
    if (!fileutil::WriteAll(m_logFd.Get(), line))
        ToWindow(line);
}

void AppendToAppLog(const wxString& text, const wxString& source)
{
    // The log is opened anew for each call, and the line carries no descriptor, unlike a link's
    // line.
    const std::string path = ToUtf8(CInit().GetAppLogFile());
    const std::string line = ToUtf8(source) + " " + LogClock() + " " + ToUtf8(text) + "\n";
    std::string away;
    const fileutil::UniqueFd fd(OpenWithDataFolder(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666, away));
    if (!away.empty())
        ToWindow(line);
    // This also returns when the data folder is away, after the line has gone to the window.
    if (!fd)
        return; // as a link's line: lost
    std::lock_guard<std::mutex> lock(LogLock());
    fileutil::WriteAll(fd.Get(), line);
}

void CIPGlue::Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

int CIPGlue::ReadLine(char* destination, int size) { return ReadLine(destination, size, m_transferTimeout); }

int CIPGlue::ReadLine(char* destination, int size, int timeoutSeconds)
{
    // The reply comes only after the request crossed: what of it is still
    // on its way belongs to the exchange.
    const std::int64_t crossing = m_socket->NotYetCrossed();
    // The deadline counts a full buffer plus the request bytes still crossing. An enclosing
    // exchange with an earlier deadline stays in force.
    const ExchangeDeadline deadline(*this, "a reply line from the server", CBlockingSocket::kBufferSize + crossing,
                                    timeoutSeconds);
    try {
        return m_socket->ReadLine(destination, size, timeoutSeconds);
    } catch (const CBlockingSocketException& e) {
        // RethrowSocketError always ends in AbortWithError, which throws, so this path never
        // returns normally.
        RethrowSocketError(e);
    }
}

int CIPGlue::ReadLine(std::string& line) { return ReadLine(line, m_transferTimeout); }

int CIPGlue::ReadLine(std::string& line, int timeoutSeconds)
{
    char buffer[kLineSize];
    const int n = ReadLine(buffer, sizeof buffer, timeoutSeconds);
    // A zero count leaves `line` as it was.
    if (n != 0)
        line.assign(buffer, static_cast<size_t>(n));
    return n;
}

int CIPGlue::ReadBytes(char* destination, int count)
{
    try {
        // No ExchangeDeadline is set here, so only a deadline an enclosing exchange set applies.
        return m_socket->ReadBytes(destination, count, m_transferTimeout);
    } catch (const CBlockingSocketException& e) {
        RethrowSocketError(e);
    }
}

int CIPGlue::ReadSome(char* destination, int count)
{
    try {
        return m_socket->ReadSome(destination, count, m_transferTimeout);
    } catch (const CBlockingSocketException& e) {
        RethrowSocketError(e);
    }
}

int CIPGlue::Write(const std::string& text) { return Write(text.data(), static_cast<int>(text.size())); }

int CIPGlue::Write(const char* data, int length)
{
    try {
        // As with reads, a socket failure closes the link before the rethrown exception reaches
        // the caller.
        return m_socket->Write(data, length, m_transferTimeout);
    } catch (const CBlockingSocketException& e) {
        RethrowSocketError(e);
    }
}

void CIPGlue::AbortWithError(const std::string& text, int errorNumber)
{
    try {
        // The link is closed as given up before the throw. A failure of the close is only logged,
        // so the caller receives the original text.
        CloseLink(Ending::kGivenUp);
    } catch (const CBlockingSocketException& e) {
        Log(e.MessageText());
    }
    throw CBlockingSocketException(text, errorNumber);
}

void CIPGlue::AbortWithError(const wxString& text) { AbortWithError(ToUtf8(text)); }

void CIPGlue::RethrowSocketError(const CBlockingSocketException& caught)
{
    // A deadline hit inside a tracked exchange is reported with its figures: for example, 1000
    // bytes at 8000 bit/s with a 30 s timeout reads as a 31 s deadline.
    if (caught.Text() == CBlockingSocket::kDeadlineText && m_exchange) {
        const ExchangeDeadline::Exchange& x = *m_exchange;
        AbortWithError("The transfer was given up: " + x.what + " took longer than its deadline of " +
                       std::to_string(x.seconds) + " s (" + std::to_string(x.bytes) + " bytes at " +
                       std::to_string(m_floorBitsPerSecond) + " bit/s plus the " + std::to_string(x.timeoutSeconds) +
                       " s transfer timeout)");
    }
    // A low-speed stop is described only when an exchange named the watch and the socket still
    // holds it; otherwise it falls through to the plain text.
    if (caught.Text() == CBlockingSocket::kLowSpeedText && m_watched && m_socket->LowSpeed()) {
        LowSpeedWatch& watch = *m_socket->LowSpeed();
        AbortWithError("The transfer was given up: " + *m_watched + " fell below the low-speed limit (" +
                       std::to_string(watch.BytesInWindow(CBlockingSocket::Clock::now())) + " bytes in the last " +
                       std::to_string(watch.Window().count()) + " s, less than the " + std::to_string(watch.Quota()) +
                       " bytes of " + std::to_string(m_floorBitsPerSecond) + " bit/s)");
    }
    AbortWithError(caught.Text(), caught.ErrorNumber());
}

std::int64_t CIPGlue::DeadlineSeconds(std::int64_t bytes, int floorBitsPerSecond, int timeoutSeconds)
{
    // Example: 1000 bytes gives 8000 bits; at 8000 bit/s that rounds up to 1 s, and adding a 30 s
    // timeout gives 31 s. A negative timeout counts as 0, and the total is capped at
    // kMaxDeadlineSeconds.
    const std::int64_t floor = std::max(1, floorBitsPerSecond);
    const std::int64_t limit = kMaxDeadlineSeconds;
    const std::int64_t bits = std::clamp<std::int64_t>(bytes, 0, limit) * 8;
    return std::min(limit, (bits + floor - 1) / floor + std::max(0, timeoutSeconds));
}

CIPGlue::ExchangeDeadline::ExchangeDeadline(CIPGlue& link, std::string what, std::int64_t bytes)
    : ExchangeDeadline(link, std::move(what), bytes, link.m_transferTimeout)
{}

CIPGlue::ExchangeDeadline::ExchangeDeadline(CIPGlue& link, std::string what, std::int64_t bytes, int timeoutSeconds)
    : m_link(link), m_previous(link.m_exchange)
{
    // Only the outermost exchange installs the low-speed watch and owns it, so the watch always
    // carries the outermost exchange's name.
    if (!link.m_watched) {
        link.m_watched = what;
        link.m_socket->SetLowSpeedWatch(
            LowSpeedWatch(link.m_floorBitsPerSecond, std::chrono::seconds(link.m_lowSpeedWindowSeconds)));
        m_watches = true;
    }
    Exchange x;
    x.what = std::move(what);
    x.bytes = bytes;
    x.timeoutSeconds = timeoutSeconds;
    x.seconds = DeadlineSeconds(bytes, link.m_floorBitsPerSecond, timeoutSeconds);
    x.at = CBlockingSocket::Clock::now() + std::chrono::seconds(x.seconds);
    // An enclosing deadline that is earlier or equal stays in force. For example, with 60 s left
    // outside, an inner request for 90 s changes nothing on the link.
    if (m_previous && m_previous->at <= x.at)
        return;
    link.m_exchange = std::move(x);
    link.m_socket->SetDeadline(link.m_exchange->at);
}

CIPGlue::ExchangeDeadline::~ExchangeDeadline()
{
    // Only the exchange that set the watch clears it.
    if (m_watches) {
        m_link.m_watched.reset();
        m_link.m_socket->SetLowSpeedWatch(std::nullopt);
    }
    // Restores the enclosing exchange and its deadline, or none. This relies on exchanges being
    // destroyed in the reverse order of their construction, as scoped objects are.
    m_link.m_exchange = m_previous;
    m_link.m_socket->SetDeadline(m_previous ? std::optional(m_previous->at) : std::nullopt);
}

bool CIPGlue::Login() { return Login(Settings()->connection.type); }

bool CIPGlue::Login(int type)
{
    // One snapshot serves both words, so the user name and the password come from the same
    // settings.
    const auto settings = Settings();
    return Login(settings->gateway.username, settings->gateway.password, type);
}

bool CIPGlue::Login(const wxString& user, const wxString& password)
{
    return Login(user, password, Settings()->connection.type);
}

bool CIPGlue::Login(const wxString& user, const wxString& password, int type)
{
    // The control port's override is the held link's alone.
    return LoginAccount(user, password, type, false);
}

bool CIPGlue::LoginAccount(const wxString& givenUser, const wxString& givenPassword, int type, bool allowOverride)
{
    wxString user = givenUser, password = givenPassword;
    bool overridden = false;
    if (allowOverride) {
        // The override of the control port serves one login only: it is
        // one-shot state of the settings object, read at the login itself.
        CRegistry& registry = GetRegistry();
        // Reading and clearing the override happen under one lock, so no other holder of
        // SettingsLock can use the same one-shot override.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        if (registry.IsLoginOverride()) {
            const wxString ou = registry.GetOverrideUser(), op = registry.GetOverridePassword();
            // Both words must be non-empty. Otherwise the override stays set and the given words
            // are used.
            if (!ou.empty() && !op.empty()) {
                user = ou;
                password = op;
                registry.ClearLoginOverride();
                overridden = true;
            }
        }
    }
    if (overridden)
        Log(wxString::Format("Overriding login with \"%s\"", user));

    const std::string u = ToUtf8(user), p = ToUtf8(password);
    // The check runs after any override, so overriding words are checked too.
    if (!IsSafeLoginWord(u) || !IsSafeLoginWord(p)) {
        // Nothing is sent; the reply is cleared so that the caller does not read a previous
        // login's reply.
        m_lastReply.clear();
        Log(wxString::Format("Login of \"%s\" refused: the user name or the password holds a blank or a line break",
                             IsSafeLoginWord(u) ? user : wxString("?")));
        return false;
    }
    const bool concurrency = Settings()->concurrency;
    // Sends, for example, "login USER PASS m<version> <type> 1" with CR LF; the last word is 1
    // when concurrency is on and 0 otherwise.
    Write("login " + u + " " + p + " m" + kProgramVersion + " " + std::to_string(type) + " " +
          (concurrency ? "1" : "0") + "\r\n");

    std::string first, second;
    ReadLine(first);
    // All but the first line's last character is kept. The second line is read and discarded, and
    // success depends only on whether the first line contains "ERROR".
    m_lastReply = first.empty() ? first : first.substr(0, first.size() - 1);
    ReadLine(second);
    return m_lastReply.find("ERROR") == std::string::npos;
}

void CIPGlue::Logout()
{
    Write(std::string("BYE\r\n"));
    char reply[10];
    // The reply is read within kLogoutTimeout and its contents are ignored.
    ReadLine(reply, sizeof reply, kLogoutTimeout);
}

void CIPGlue::Heartbeat()
{
    // Counting from zero, calls 0, 10, 20 and so on send a heartbeat, whichever link makes them.
    if (g_heartbeats.fetch_add(1) % 10 == 0)
        Write(std::string("hrtb\r\n"));
}

int CIPGlue::HeartbeatCount() { return g_heartbeats.load(); }

std::shared_ptr<const TransferSettings> CIPGlue::Settings() const
{
    // Returns a copy of the pointer taken under the lock, so the snapshot stays valid for the
    // caller even after a replacement.
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    return m_settings;
}

void CIPGlue::ReplaceSettings(TransferSettings settings)
{
    // The copy is built before locking, so the lock covers only the pointer swap.
    auto copy = std::make_shared<const TransferSettings>(std::move(settings));
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    m_settings = std::move(copy);
}

void CIPGlue::ReloadSettings()
{
    CRegistry& registry = GetRegistry();
    {
        // The registry is reloaded under the settings lock, then read into a fresh snapshot for
        // this link alone.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        registry.Load();
    }
    ReplaceSettings(ReadTransferSettings(registry));
}

void CIPGlue::MarkLinkKept()
{
    CRegistry& registry = GetRegistry();
    // The registry is marked persistently, and this link's snapshot is updated too, so its own
    // Settings() readers see the kept link without a reload; other links keep theirs until they
    // reload.
    registry.Assign(registry.m_DUNInfo.leaveopen, true);
    TransferSettings kept = *Settings();
    kept.connection.leaveopen = true;
    ReplaceSettings(std::move(kept));
}
