#include "transfer/ipglue.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/appcontext.h"
#include "platform/notifier.h"
#include "settings/configlock.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/dialservice.h"

namespace {

// Serialises the lines of every link of the process.
std::mutex& LogLock()
{
    static std::mutex m;
    return m;
}

std::atomic<int> g_heartbeats{0};

std::string Utf8(const wxString& s)
{
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

// A login word must stay one word of one line.
bool IsSafeLoginWord(const std::string& s) { return s.find_first_of(std::string(" \r\n\0", 4)) == std::string::npos; }

} // namespace

CIPGlue::CIPGlue(wxEvtHandler* eventSink, bool firstTransaction)
    : m_settings(&GetRegistry()), m_socket(std::make_unique<CBlockingSocket>(&m_cancel)), m_eventSink(eventSink)
{
    m_serverAddr.sin_family = AF_INET;
    const std::string path = Utf8(CInit().GetAppLogFile());
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (firstTransaction ? O_TRUNC : 0);
    m_logFd = ::open(path.c_str(), flags, 0666);
    if (m_logFd < 0)
        GetNotifier().Message("Failed to create application log.", "Message");
    m_transferTimeout = m_settings->GetTransferTimeout();
}

CIPGlue::~CIPGlue()
{
    try {
        CloseLink();
    } catch (const CBlockingSocketException& e) {
        Log(e.MessageText());
    } catch (...) {
        Log("Unknown exception");
    }
    try {
        GetDialService().LinkDestroyed(*this);
        if (HasAppContext())
            GetAppContext().SignalLocal(2);
    } catch (...) {}
    if (m_logFd >= 0)
        ::close(m_logFd);
}

void CIPGlue::Log(const wxString& text, const wxString& source)
{
    if (m_logFd < 0)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
    const std::string line = Utf8(source.empty() ? wxString("CMail") : source) + "[" +
        std::to_string(m_socket->Descriptor()) + "] " + clock + " " + Utf8(text) + "\n";
    std::lock_guard<std::mutex> lock(LogLock());
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_logFd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

void CIPGlue::Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

int CIPGlue::ReadLine(char* destination, int size) { return ReadLine(destination, size, m_transferTimeout); }

int CIPGlue::ReadLine(char* destination, int size, int timeoutSeconds)
{
    try {
        return m_socket->ReadLine(destination, size, timeoutSeconds);
    } catch (const CBlockingSocketException& e) {
        RethrowSocketError(e);
    }
}

int CIPGlue::ReadLine(std::string& line) { return ReadLine(line, m_transferTimeout); }

int CIPGlue::ReadLine(std::string& line, int timeoutSeconds)
{
    char buffer[kLineSize];
    const int n = ReadLine(buffer, sizeof buffer, timeoutSeconds);
    if (n != 0)
        line.assign(buffer, static_cast<size_t>(n));
    return n;
}

int CIPGlue::ReadBytes(char* destination, int count)
{
    int delivered = 0;
    return ReadBytes(destination, count, delivered);
}

int CIPGlue::ReadBytes(char* destination, int count, int& delivered)
{
    delivered = 0;
    try {
        return m_socket->ReadBytes(destination, count, m_transferTimeout, &delivered);
    } catch (const CBlockingSocketException& e) {
        RethrowSocketError(e);
    }
}

int CIPGlue::Write(const std::string& text) { return Write(text.data(), static_cast<int>(text.size())); }

int CIPGlue::Write(const char* data, int length)
{
    try {
        return m_socket->Write(data, length, m_transferTimeout);
    } catch (const CBlockingSocketException& e) {
        RethrowSocketError(e);
    }
}

void CIPGlue::AbortWithError(const std::string& text)
{
    const int savedErrno = errno;
    try {
        CloseLink();
    } catch (const CBlockingSocketException& e) {
        Log(e.MessageText());
    }
    throw CBlockingSocketException(text, savedErrno);
}

void CIPGlue::AbortWithError(const wxString& text) { AbortWithError(Utf8(text)); }

void CIPGlue::RethrowSocketError(const CBlockingSocketException& caught)
{
    char buffer[kLineSize];
    caught.GetErrorMessage(buffer, sizeof buffer);
    AbortWithError(std::string(buffer));
}

bool CIPGlue::Login()
{
    return Login(m_settings->CopyOf(m_settings->m_GatewayInfo.username),
                 m_settings->CopyOf(m_settings->m_GatewayInfo.password),
                 m_settings->CopyOf(m_settings->m_DUNInfo.type));
}

bool CIPGlue::Login(int type)
{
    return Login(m_settings->CopyOf(m_settings->m_GatewayInfo.username),
                 m_settings->CopyOf(m_settings->m_GatewayInfo.password), type);
}

bool CIPGlue::Login(const wxString& user, const wxString& password)
{
    return Login(user, password, m_settings->CopyOf(m_settings->m_DUNInfo.type));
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
        // The override of the control port serves one login only.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        if (m_settings->IsLoginOverride()) {
            const wxString ou = m_settings->GetOverrideUser(), op = m_settings->GetOverridePassword();
            if (!ou.empty() && !op.empty()) {
                user = ou;
                password = op;
                m_settings->ClearLoginOverride();
                overridden = true;
            }
        }
    }
    if (overridden)
        Log(wxString::Format("Overriding login with \"%s\"", user));

    const std::string u = Utf8(user), p = Utf8(password);
    if (!IsSafeLoginWord(u) || !IsSafeLoginWord(p)) {
        m_lastReply.clear();
        Log(wxString::Format("Login of \"%s\" refused: the user name or the password holds a blank or a line break",
                             IsSafeLoginWord(u) ? user : wxString("?")));
        return false;
    }
    const bool concurrency = m_settings->CopyOf(m_settings->concurrency);
    Write("login " + u + " " + p + " m" + kProgramVersion + " " + std::to_string(type) + " " +
          (concurrency ? "1" : "0") + "\r\n");

    std::string first, second;
    ReadLine(first);
    m_lastReply = first.empty() ? first : first.substr(0, first.size() - 1);
    ReadLine(second);
    return m_lastReply.find("ERROR") == std::string::npos;
}

void CIPGlue::Logout()
{
    Write(std::string("BYE\r\n"));
    char reply[10];
    ReadLine(reply, sizeof reply, kLogoutTimeout);
}

void CIPGlue::Heartbeat()
{
    if (g_heartbeats.fetch_add(1) % 10 == 0)
        Write(std::string("hrtb\r\n"));
}

int CIPGlue::HeartbeatCount() { return g_heartbeats.load(); }
