#include "app/core/logmon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fileutil.h"
#include "platform/appcontext.h"
#include "platform/descriptors.h"
#include "platform/events.h"
#include "settings/init.h"
#include "settings/registry.h"

namespace {

wxString Decode(const std::string& bytes)
{
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty() && !bytes.empty())
        text = wxString::From8BitData(bytes.data(), bytes.size());
    return text;
}

// Turns CR LF and lone CR into LF.
std::string UnixLineEnds(const std::string& in)
{
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r') {
            out += '\n';
            if (i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

} // namespace

// What the monitor's thread touches; the thread holds it.
struct CLogMon::State {
    State(wxEvtHandler* receiver, int pollMs) : gate(receiver), pollMs(pollMs) {}
    ~State()
    {
        for (Log& log : logs)
            if (log.fd >= 0)
                ::close(log.fd);
    }
    void LoadFlags();
    void Entry(std::stop_token token);

    EventGate gate; // passes the events to the receiver until the owner gives up
    const int pollMs;
    Log logs[4]; // application, POP3, SMTP, serial repeater
    std::mutex mutex;
    bool stopped = false; // guarded by mutex: no post once it is set
};

CLogMon::CLogMon(wxEvtHandler* receiver, int pollMs) : m_state(std::make_shared<State>(receiver, pollMs))
{
    m_state->LoadFlags();
    CInit init;
    const wxString paths[4] = {init.GetAppLogFile(), init.GetPop3LogFile(), init.GetSmtpLogFile(),
                               init.GetVspLogFile()};
    // One that cannot be opened now (its data folder away) is opened once
    // it can.
    for (int i = 0; i < 4; ++i) {
        m_state->logs[i].path = fileutil::ToUtf8(paths[i]);
        OpenLogFile(m_state->logs[i]);
    }
    m_thread.Start("Log monitor", [state = m_state](std::stop_token token) { state->Entry(token); });
}

CLogMon::~CLogMon()
{
    Stop();
    if (!m_thread.StopAndJoin())
        m_state->gate.Close();
}

void CLogMon::Stop()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->stopped = true;
    m_thread.RequestStop();
}

void CLogMon::State::LoadFlags()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    logs[0].enabled = true;
    logs[1].enabled = reg.poplog;
    logs[2].enabled = reg.smtplog;
    logs[3].enabled = reg.m_GPSInfo.LogVsp;
}

bool CLogMon::OpenLogFile(Log& log)
{
    // Not made while the data folder that holds it is away, and made through
    // the very folder looked at.
    std::string away;
    if (const int created = OpenWithDataFolder(log.path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600, away); created >= 0)
        ::close(created);
    log.fd = ::open(log.path.c_str(), O_RDONLY | O_CLOEXEC);
    log.position = 0;
    log.emptied = log.fd >= 0 ? fileutil::TimesEmptied(log.fd) : 0;
    return log.fd >= 0;
}

void CLogMon::FollowPath(Log& log)
{
    if (!AwayWithDataFolder(log.path).empty()) {
        // Nothing is held open on a disk that is gone.
        if (log.fd >= 0)
            ::close(log.fd);
        log.fd = -1;
        return;
    }
    if (log.fd >= 0 && descriptors::IsFileAt(log.fd, log.path))
        return;
    if (log.fd >= 0)
        ::close(log.fd);
    // The same log back (its disk mounted again) goes on where it was read
    // to; a shorter one is another and is read from its start.
    const uint64_t position = log.position;
    if (!OpenLogFile(log))
        return;
    struct stat st {};
    if (::fstat(log.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= position)
        log.position = position;
}

bool CLogMon::ReadNewText(Log& log, std::string& pending)
{
    if (log.fd < 0)
        return false;
    // Its writer made it anew since the last read: what was read is gone.
    const uint64_t emptied = fileutil::TimesEmptied(log.fd);
    if (emptied != log.emptied) {
        log.emptied = emptied;
        log.position = 0;
    }
    struct stat st {};
    if (::fstat(log.fd, &st) != 0)
        return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == log.position)
        return false;
    if (size < log.position)
        log.position = 0;
    std::string bytes;
    std::vector<char> buf(65536);
    uint64_t at = log.position;
    while (at < size) {
        const ssize_t n = ::pread(log.fd, buf.data(), buf.size(), static_cast<off_t>(at));
        if (n <= 0)
            break; // a failed read ends this log's reading for the poll
        bytes.append(buf.data(), static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
    }
    // A CR at the very end may be the first half of a CR LF: it waits for
    // the next poll.
    if (!bytes.empty() && bytes.back() == '\r') {
        bytes.pop_back();
        --at;
    }
    // Made anew while it was read: the next poll reads it from its start.
    if (bytes.empty() || fileutil::TimesEmptied(log.fd) != emptied)
        return false;
    pending += UnixLineEnds(bytes);
    log.position = at;
    return true;
}

void CLogMon::State::Entry(std::stop_token token)
{
    while (!token.stop_requested()) {
        std::string pending;
        bool any = false;
        for (Log& log : logs) {
            FollowPath(log);
            if (log.enabled)
                any |= ReadNewText(log, pending);
        }
        if (any) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!stopped) {
                auto* event = new wxThreadEvent(wxEVT_THREAD, EVT_LOG_APPENDED);
                event->SetString(Decode(pending));
                wxQueueEvent(&gate, event);
            }
        }
        if (!OwnedThread::SleepFor(token, std::chrono::milliseconds(pollMs)))
            break;
    }
}

wxString ReadWholeLog(const wxString& path)
{
    std::optional<std::string> bytes = fileutil::ReadFile(fileutil::ToUtf8(path));
    if (!bytes)
        return wxString();
    std::string text = UnixLineEnds(*bytes);
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    return Decode(text);
}

wxString ReadAppLogText() { return ReadWholeLog(CInit().GetAppLogFile()); }
wxString ReadPop3LogText() { return ReadWholeLog(CInit().GetPop3LogFile()); }
wxString ReadSmtpLogText() { return ReadWholeLog(CInit().GetSmtpLogFile()); }
wxString ReadVspLogText() { return ReadWholeLog(CInit().GetVspLogFile()); }
