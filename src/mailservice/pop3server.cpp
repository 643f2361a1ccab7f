#include "mailservice/pop3server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "mailservice/mailfile.h"
#include "mailservice/mailsettings.h"
#include "mailservice/subaccounts.h"
#include "mailservice/transparent.h"
#include "net/commandtable.h"
#include "net/linereader.h"
#include "net/sockets.h"
#include "platform/appcontext.h"

namespace {

constexpr const char* kVersion = "4.09";
constexpr size_t kMaxCommandLine = 1024;
constexpr int kIdleTimeoutMs = 10 * 60 * 1000;
constexpr size_t kRecordSize = 1036;
constexpr size_t kNameField = 1024;
constexpr size_t kSendChunk = 64 * 1024;

// How long a login waits for the session that holds the maildrop to end:
// a mail program that reconnects at once may be a moment ahead of the end
// of its previous session.
constexpr int kLockWaitMs = 1000;

using textutil::Format;
using textutil::Lower;
using textutil::StartsNoCase;

std::string After(const std::string& s, size_t pos) { return pos <= s.size() ? s.substr(pos) : std::string(); }

void PutLE32(std::string& out, size_t at, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

int32_t GetLE32(const std::string& in, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return static_cast<int32_t>(v);
}

// Reads a mail file line by line, each line in pieces of at most the
// buffer's size, so that a line of any length costs no more memory than
// that: a line ends at a line feed, a carriage return followed by a line
// feed, or a lone carriage return; the last line may have no end.
class FileLines {
public:
    // The buffer is left uninitialised: only what read() put there is looked at.
    explicit FileLines(int fd) : m_fd(fd), m_buffer(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

    // The next piece of the current line (valid until the next call):
    // `starts` when it is the first piece of its line, `ends` when it is
    // the last. A line that ends with the file ends with an empty piece.
    // False at the end of the file.
    bool Next(std::string_view& piece, bool& starts, bool& ends)
    {
        piece = {};
        starts = m_atLineStart;
        for (;;) {
            if (m_pos >= m_len) {
                if (m_eof || !Fill()) {
                    if (m_atLineStart)
                        return false;
                    m_atLineStart = ends = true;
                    return true;
                }
            }
            if (m_skipLF) {
                m_skipLF = false;
                if (m_buffer[m_pos] == '\n') {
                    ++m_pos;
                    continue;
                }
            }
            const char* begin = m_buffer.get() + m_pos;
            const char* end = m_buffer.get() + m_len;
            const char* p = begin;
            while (p < end && *p != '\n' && *p != '\r')
                ++p;
            piece = std::string_view(begin, static_cast<size_t>(p - begin));
            ends = p < end;
            if (ends) {
                m_skipLF = *p == '\r';
                ++p;
            }
            m_pos = static_cast<size_t>(p - m_buffer.get());
            m_atLineStart = ends;
            return true;
        }
    }

    bool Failed() const { return m_failed; }

private:
    bool Fill()
    {
        ssize_t n;
        do
            n = ::read(m_fd, m_buffer.get(), kBufferSize);
        while (n < 0 && errno == EINTR);
        m_pos = 0;
        m_len = n > 0 ? static_cast<size_t>(n) : 0;
        m_eof = n <= 0;
        m_failed = m_failed || n < 0;
        return n > 0;
    }

    static constexpr size_t kBufferSize = 64 * 1024;
    int m_fd;
    std::unique_ptr<char[]> m_buffer;
    size_t m_pos = 0, m_len = 0;
    bool m_eof = false, m_skipLF = false, m_atLineStart = true, m_failed = false;
};

// The size of the message as it goes out: every line followed by CRLF.
std::optional<int64_t> WireSize(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    FileLines lines(fd);
    std::string_view piece;
    bool starts = false, ends = false;
    int64_t size = 0;
    while (lines.Next(piece, starts, ends))
        size += static_cast<int64_t>(piece.size()) + (ends ? 2 : 0);
    const bool failed = lines.Failed();
    ::close(fd);
    if (failed)
        return std::nullopt;
    return size;
}

// The sizes as sent of the messages of a mailbox folder, kept by the
// process so that a login reads only the files that are new or changed
// (keyed by name, length and modification time). Each listing keeps only
// the names it saw, so the cache never holds more than the folders do.
class SizeCache {
public:
    explicit SizeCache(std::string folder) : m_folder(std::move(folder))
    {
        std::lock_guard<std::mutex> lock(Mutex());
        auto it = Folders().find(m_folder);
        if (it != Folders().end())
            m_old = it->second;
    }

    ~SizeCache()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        if (m_new.empty())
            Folders().erase(m_folder);
        else
            Folders()[m_folder] = std::move(m_new);
    }

    std::optional<int64_t> Lookup(const std::string& name, const struct stat& st)
    {
        auto it = m_old.find(name);
        if (it == m_old.end() || it->second.length != st.st_size || it->second.mtimeNs != MtimeNs(st))
            return std::nullopt;
        m_new[name] = it->second;
        return it->second.wireSize;
    }

    void Store(const std::string& name, const struct stat& st, int64_t wireSize)
    {
        m_new[name] = Entry{st.st_size, MtimeNs(st), wireSize};
    }

private:
    struct Entry {
        int64_t length = 0, mtimeNs = 0, wireSize = 0;
    };
    using Sizes = std::map<std::string, Entry>;

    static int64_t MtimeNs(const struct stat& st)
    {
        return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, Sizes>& Folders()
    {
        static std::map<std::string, Sizes> folders;
        return folders;
    }

    std::string m_folder;
    Sizes m_old, m_new;
};

} // namespace

// ---------------------------------------------------------------------------

std::string EncodeStateFile(const std::vector<MaildropEntry>& entries)
{
    std::string out(4 + entries.size() * kRecordSize, '\0');
    PutLE32(out, 0, static_cast<int32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = 4 + i * kRecordSize;
        const MaildropEntry& e = entries[i];
        std::memcpy(&out[at + 2], e.name.data(), std::min(e.name.size(), kNameField));
        PutLE32(out, at + 1028, e.size);
        PutLE32(out, at + 1032, e.deleted);
    }
    return out;
}

std::optional<std::vector<MaildropEntry>> DecodeStateFile(const std::string& data)
{
    if (data.size() < 4)
        return std::nullopt;
    const int32_t count = GetLE32(data, 0);
    if (count < 0 || data.size() != 4 + static_cast<size_t>(count) * kRecordSize)
        return std::nullopt;
    std::vector<MaildropEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const size_t at = 4 + static_cast<size_t>(i) * kRecordSize;
        const char* field = data.data() + at + 2;
        const void* nul = std::memchr(field, '\0', kNameField);
        if (!nul)
            return std::nullopt;
        MaildropEntry e;
        e.name.assign(field, static_cast<const char*>(nul));
        e.size = GetLE32(data, at + 1028);
        e.deleted = GetLE32(data, at + 1032);
        if (!fileutil::IsSafeBaseName(e.name) || e.name.find("..") != std::string::npos || e.size < 0 ||
            (e.deleted != 0 && e.deleted != 1))
            return std::nullopt;
        entries.push_back(std::move(e));
    }
    return entries;
}

// ---------------------------------------------------------------------------

long ParseMessageNumber(std::string_view text, size_t* end)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const size_t start = i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    const size_t digits = i;
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int d = text[i] - '0';
        if (value > (LONG_MAX - d) / 10)
            value = LONG_MAX; // saturates, as the C library does
        else
            value = value * 10 + d;
    }
    if (i == digits) {
        if (end)
            *end = start;
        return 0;
    }
    if (end)
        *end = i;
    return negative ? (value == LONG_MAX ? LONG_MIN : -value) : value;
}

// ---------------------------------------------------------------------------

// One session per maildrop at a time: a login takes the maildrop of its
// user (the folder name, in lower case) for the whole session.
class CSpawnPop3Thread::MaildropLock {
public:
    // Nothing when another session holds the maildrop and does not give it
    // up within the wait.
    static std::unique_ptr<MaildropLock> Take(const std::string& maildrop, const std::atomic<bool>& stop)
    {
        std::unique_lock<std::mutex> lock(Mutex());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
        while (Held().count(maildrop)) {
            if (stop.load() || Released().wait_until(lock, deadline) == std::cv_status::timeout)
                if (Held().count(maildrop))
                    return nullptr;
        }
        Held().insert(maildrop);
        return std::unique_ptr<MaildropLock>(new MaildropLock(maildrop));
    }

    ~MaildropLock()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Held().erase(m_maildrop);
        Released().notify_all();
    }

private:
    explicit MaildropLock(std::string maildrop) : m_maildrop(std::move(maildrop)) {}

    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::set<std::string>& Held()
    {
        static std::set<std::string> held;
        return held;
    }
    static std::condition_variable& Released()
    {
        static std::condition_variable c;
        return c;
    }

    std::string m_maildrop;
};

// ---------------------------------------------------------------------------

CPop3Config::CPop3Config(const wxString& iniPath) : CPop3Config(CMailConfig::Current(iniPath)) {}

CPop3Config::CPop3Config(std::shared_ptr<const CMailConfig> config) : mail(std::move(config))
{
    mailPath = mail->mailPath;
    domain = mail->domain;
    logPath = mail->popLogPath;
    tmpDir = mail->tmpDir;
    verbose = ReadMailServiceSettings().poplog;
}

CPop3Config::~CPop3Config() = default;

// ---------------------------------------------------------------------------

CPop3Server::CPop3Server(const wxString& iniPath) : m_iniPath(iniPath.Clone())
{
    CPop3Config config(iniPath);
    // A process killed while a login wrote a state file leaves the
    // temporary file of that write behind.
    if (!config.tmpDir.empty())
        fileutil::RemoveAtomicLeftovers(fileutil::ToUtf8(config.tmpDir),
                                        [](std::string_view name) { return name.ends_with(".pop.st"); });
    m_service = std::make_unique<CLocalService>(
        CLocalService::Texts{"POP3 Server v%s", {"POP", "POP3", "-ERR Too many connections\r\n"}},
        fileutil::ToUtf8(config.logPath), fileutil::ToUtf8(config.domain),
        static_cast<int>(ReadMailServiceSettings().pop3port),
        [this](int sock, const std::shared_ptr<CServiceLog>& log, const std::atomic<bool>& stop) {
            CSpawnPop3Thread session(sock, std::make_unique<CPop3Config>(m_iniPath), log, stop);
            session.Serve();
        });
}

CPop3Server::~CPop3Server() { m_service.reset(); }

void CPop3Server::Stop() { m_service->Stop(); }

bool CPop3Server::IsRunning() const { return m_service->IsRunning(); }

void CPop3Server::ServeConnection(int sock, const wxString& iniPath)
{
    static const std::atomic<bool> never{false};
    CSpawnPop3Thread session(sock, std::make_unique<CPop3Config>(iniPath), nullptr, never);
    session.Serve();
}

// ---------------------------------------------------------------------------

namespace {

using PopState = CSpawnPop3Thread::State;
using PopCommand = cmdtable::Command<bool (CSpawnPop3Thread::*)(const std::string&)>;

constexpr uint32_t In(PopState s) { return cmdtable::State(static_cast<int>(s)); }

} // namespace

CSpawnPop3Thread::CSpawnPop3Thread(int sock, std::unique_ptr<CPop3Config> config, std::shared_ptr<CServiceLog> log,
                                   const std::atomic<bool>& stop)
    : CServiceSession(sock, std::move(log), stop, config->verbose), m_config(std::move(config)),
      m_domain(fileutil::ToUtf8(m_config->domain))
{}

CSpawnPop3Thread::~CSpawnPop3Thread() = default;

std::string CSpawnPop3Thread::MailDir()
{
    // The mailbox folder is named from the user name as everywhere else
    // (MailboxFolderName).
    return fileutil::ToUtf8(CSubAccounts::GetMailDir(m_config->mailPath, fileutil::FromUtf8(m_user)));
}

std::string CSpawnPop3Thread::StateFile()
{
    const std::string peer = PeerAddress(m_sock);
    if (peer.empty() || m_config->tmpDir.empty())
        return {};
    return fileutil::ToUtf8(m_config->tmpDir) + Lower(m_user) + "." + peer + ".pop.st";
}

void CSpawnPop3Thread::Serve()
{
    static const PopCommand kCommands[] = {
        {"QUIT", cmdtable::kAnyState, &CSpawnPop3Thread::OnQuit},
        {"NOOP", cmdtable::kAnyState, &CSpawnPop3Thread::OnNoop},
        {"USER", In(PopState::kAuthorization), &CSpawnPop3Thread::OnUser},
        {"PASS", In(PopState::kAuthorization), &CSpawnPop3Thread::OnPass},
        {"STAT", In(PopState::kTransaction), &CSpawnPop3Thread::OnStat},
        {"LIST", In(PopState::kTransaction), &CSpawnPop3Thread::OnList},
        {"UIDL", In(PopState::kTransaction), &CSpawnPop3Thread::OnList},
        {"RETR", In(PopState::kTransaction), &CSpawnPop3Thread::OnRetr},
        {"TOP", In(PopState::kTransaction), &CSpawnPop3Thread::OnRetr},
        {"DELE", In(PopState::kTransaction), &CSpawnPop3Thread::OnDele},
        {"RSET", In(PopState::kTransaction), &CSpawnPop3Thread::OnRset},
    };

    Log(Format("POP: Sending 'service ready' to receiver on socket [%d]..\n", m_sock));
    bool open = Reply(Format("+OK %s Pelmo Pop3 %s POP3 service ready\r\n", m_domain.c_str(), kVersion));

    CLineReader reader(m_sock, kMaxCommandLine, CSocketWait{&m_stop, kIdleTimeoutMs});
    std::string line;
    while (open) {
        const CLineReader::Result r = reader.ReadLine(line);
        if (r == CLineReader::kTooLong) {
            Log(Format("POP: (State=%d) on socket [%d] command line too long\n", StateNumber(), m_sock));
            open = Reply("-ERR Line too long.\r\n");
            continue;
        }
        if (r != CLineReader::kLine) {
            LogAlways(Format("POP: Error waiting for response (%d) on socket [%d]..\n", reader.LastError(), m_sock));
            break;
        }
        const PopCommand* command = cmdtable::Find<Handler>(kCommands, line, StateNumber());
        open = (this->*(command ? command->handler : &CSpawnPop3Thread::OnOther))(line);
    }

    m_lock.reset();
    Log(Format("POP: Closing connection on socket [%d]..\n", m_sock));
    Close();
    LogAlways(Format("POP: Exiting thread for socket [%d]..\n", m_sock));
    m_maildrop.clear();
}

void CSpawnPop3Thread::LogGot(const std::string& line)
{
    Log(Format("POP: (State=%d) on socket [%d] Got ", StateNumber(), m_sock) + LoggableCommand(line));
}

bool CSpawnPop3Thread::Result(const char* what, const std::string& reply)
{
    Log(Format("POP: %s result on socket [%d]=", what, m_sock) + reply);
    return Reply(reply);
}

MaildropEntry* CSpawnPop3Thread::Entry(long n)
{
    if (n < 1 || n > m_count || static_cast<size_t>(n) > m_maildrop.size())
        return nullptr;
    return &m_maildrop[static_cast<size_t>(n - 1)];
}

bool CSpawnPop3Thread::OnNoop(const std::string&)
{
    Log(Format("POP: (State=%d) on socket [%d] Got NOOP\n", StateNumber(), m_sock));
    return Reply("+OK\r\n");
}

bool CSpawnPop3Thread::OnUser(const std::string& line)
{
    LogGot(line);
    if (!m_user.empty()) {
        LogAlways(Format("POP: sent ERR to USER on socket [%d]..\n", m_sock));
        return Reply("-ERR Command invalid in this state.\r\n");
    }
    // The users and their mailboxes are in the data folder: while it is away
    // (its disk pulled) nobody's name can be told, and the mail program is
    // asked to try again later, for that reason, never told there is no
    // such user.
    if (const std::string away = DataFolderAway(); !away.empty()) {
        LogAlways("POP: The user " + LoggableName(std::string(textutil::TrimRight(After(line, 5)))) +
                  Format(" cannot be checked on socket [%d]: ", m_sock) + away + "\n");
        return RefuseForNow(CPop3Server::kAwayReply);
    }
    std::string user, unknown;
    if (CheckUser(After(line, 5), user, unknown)) {
        m_user = user;
        Log(Format("POP: sent OK to USER %s on socket [%d]..\n", m_user.c_str(), m_sock));
        return Reply(Format("+OK Username %s accepted, send PASS.\r\n", m_user.c_str()));
    }
    LogAlways(Format("POP: sent ERR to USER on socket [%d]..\n", m_sock));
    if (!unknown.empty()) {
        // No refused login: the name may be a user's.
        LogAlways("POP: The user " + LoggableName(std::string(textutil::TrimRight(After(line, 5)))) +
                  Format(" cannot be checked on socket [%d]: ", m_sock) + unknown + "\n");
        return RefuseForNow("-ERR Users cannot be checked now, try again later.\r\n");
    }
    return RefuseLogin("-ERR No such user here.\r\n");
}

bool CSpawnPop3Thread::RefuseLogin(const std::string& reply)
{
    const bool more = CountFailedLogin();
    if (!Reply(reply))
        return false;
    if (!more)
        LogAlways(Format("POP: %d refused logins, closing connection on socket [%d]..\n", kMaxFailedLogins, m_sock));
    return more;
}

bool CSpawnPop3Thread::RefuseForNow(const std::string& reply)
{
    const bool more = CountRefusalForNow();
    if (!Reply(reply))
        return false;
    if (!more)
        LogAlways(
            Format("POP: %d refusals for now, closing connection on socket [%d]..\n", kMaxRefusalsForNow, m_sock));
    return more;
}

bool CSpawnPop3Thread::OnPass(const std::string& line)
{
    Log(Format("POP: (State=%d) on socket [%d] Got PASS\n", StateNumber(), m_sock));
    if (m_user.empty()) {
        LogAlways(Format("POP: sent ERR to PASS on socket [%d]..\n", m_sock));
        return Reply("-ERR Must send USER first.\r\n");
    }
    if (const std::string away = DataFolderAway(); !away.empty()) {
        LogAlways(Format("POP: The password of %s cannot be checked on socket [%d]: ", m_user.c_str(), m_sock) +
                  away + "\n");
        m_user.clear();
        m_subAccount = false;
        return RefuseForNow(CPop3Server::kAwayReply);
    }
    std::string unknown;
    if (!CheckPassword(m_user, After(line, 5), unknown)) {
        LogAlways(Format("POP: sent ERR to PASS on socket [%d]..\n", m_sock));
        const std::string user = m_user;
        m_user.clear();
        m_subAccount = false;
        if (!unknown.empty()) {
            // No refused login: the password may be right.
            LogAlways(Format("POP: The password of %s cannot be checked on socket [%d]: ", user.c_str(), m_sock) +
                      unknown + "\n");
            return RefuseForNow("-ERR Password cannot be checked now, try again later.\r\n");
        }
        WaitOutFailedLogin();
        return RefuseLogin("-ERR PASS not valid for USER.\r\n");
    }
    // A maildrop that another session holds refuses the right password: the
    // rightful user may try again in this session as often as needed.
    m_lock = MaildropLock::Take(Lower(m_user), m_stop);
    if (!m_lock) {
        LogAlways(Format("POP: maildrop of %s locked, sent ERR to PASS on socket [%d]..\n", m_user.c_str(), m_sock));
        m_user.clear();
        m_subAccount = false;
        return Reply("-ERR Maildrop already locked\r\n");
    }
    // A maildrop that cannot be used would show as an empty one: the mail
    // program would take it for no new mail.
    std::string why;
    if (MaildropFolder(why).empty()) {
        LogAlways(Format("POP: The maildrop of %s cannot be used: ", m_user.c_str()) + why +
                  Format("; sent ERR to PASS on socket [%d]..\n", m_sock));
        m_lock.reset();
        m_user.clear();
        m_subAccount = false;
        return RefuseForNow("-ERR Maildrop cannot be used now, try again later.\r\n");
    }
    Log(Format("POP: sent OK to PASS on socket [%d]..\n", m_sock));
    if (!Reply(Format("+OK maildrop %s accepted.\r\n", m_user.c_str())))
        return false;
    CTransparent(&m_stop).Read();
    if (m_stop.load())
        return false;
    LoadMaildrop(true);
    m_state = State::kTransaction;
    return true;
}

bool CSpawnPop3Thread::OnStat(const std::string& line)
{
    LogGot(line);
    LoadMaildrop(false);
    long count = 0;
    int64_t total = 0;
    for (const MaildropEntry& e : m_maildrop)
        if (!e.deleted) {
            ++count;
            total += e.size;
        }
    const std::string reply = Format("+OK %ld %lld\r\n", count, static_cast<long long>(total));
    Log(Format("POP: STAT result on socket[%d]=", m_sock) + reply);
    return Reply(reply);
}

bool CSpawnPop3Thread::OnList(const std::string& line)
{
    LogGot(line);
    const bool uidl = StartsNoCase(line, "UIDL");
    const char* what = uidl ? "UIDL" : "LIST";
    const long n = ParseMessageNumber(After(line, 5));
    LoadMaildrop(false);
    auto item = [&](long number, const MaildropEntry& e) {
        if (uidl) {
            const std::string id =
                e.name.size() > 5 && e.name.ends_with(".Mail") ? e.name.substr(0, e.name.size() - 5) : e.name;
            return Format("%ld %s\r\n", number, id.c_str());
        }
        return Format("%ld %ld\r\n", number, static_cast<long>(e.size));
    };
    if (n == 0) {
        const std::string head = "+OK scan listing follows.\r\n";
        Log(Format("POP: %s result on socket [%d]=", what, m_sock) + head);
        std::string out = head;
        for (size_t i = 0; i < m_maildrop.size() && static_cast<long>(i) < m_count; ++i) {
            if (m_maildrop[i].deleted)
                continue;
            const std::string l = item(static_cast<long>(i) + 1, m_maildrop[i]);
            Log(Format("POP: %s result on socket [%d]=", what, m_sock) + l);
            out += l;
        }
        Log(Format("POP: %s result on socket [%d]=", what, m_sock) + ".\r\n");
        out += ".\r\n";
        return Reply(out);
    }
    const MaildropEntry* e = Entry(n);
    if (!e)
        return Result(what, Format("-ERR message %ld does not exist.\r\n", n));
    if (e->deleted)
        return Result(what, Format("-ERR message %ld is deleted.\r\n", n));
    return Result(what, "+OK " + item(n, *e));
}

bool CSpawnPop3Thread::OnRetr(const std::string& line)
{
    LogGot(line);
    const bool top = !StartsNoCase(line, "RETR");
    const char* what = top ? "TOP" : "RETR";
    const std::string arg = After(line, top ? 4 : 5);
    size_t end = 0;
    const long n = ParseMessageNumber(arg, &end);
    long lines = 0;
    if (top) {
        LoadMaildrop(false);
        const size_t blank = arg.find(' ', end);
        if (blank != std::string::npos)
            lines = ParseMessageNumber(std::string_view(arg).substr(blank + 1));
    }
    const MaildropEntry* e = Entry(n);
    if (!e)
        return Result(what, Format("-ERR message %ld does not exist.\r\n", n));
    if (e->deleted)
        return Result(what, Format("-ERR message %ld deleted.\r\n", n));
    const int rc = top ? Top(e->name, n, lines) : Retr(e->name, n);
    if (rc == 1)
        return Result(what, Format("-ERR message %ld does not exist.\r\n", n));
    return rc == 0;
}

bool CSpawnPop3Thread::OnDele(const std::string& line)
{
    LogGot(line);
    const long n = ParseMessageNumber(After(line, 5));
    LoadMaildrop(false);
    MaildropEntry* e = Entry(n);
    if (!e)
        return Result("DELE", Format("-ERR message %ld does not exist.\r\n", n));
    if (e->deleted)
        return Result("DELE", Format("-ERR message %ld already deleted.\r\n", n));
    e->deleted = 1;
    return Result("DELE", Format("+OK message %ld deleted.\r\n", n));
}

bool CSpawnPop3Thread::OnRset(const std::string& line)
{
    LogGot(line);
    for (MaildropEntry& e : m_maildrop)
        e.deleted = 0;
    const std::string reply = Format("+OK maildrop has %d message%s.\r\n", m_count, m_count == 1 ? "" : "s");
    Log(Format("POP: RSET result on socket[%d]=", m_sock) + reply);
    return Reply(reply);
}

bool CSpawnPop3Thread::OnOther(const std::string& line)
{
    LogGot(line);
    if (m_state == State::kAuthorization)
        return Reply("-ERR Command invalid in this state.\r\n");
    LogGot(line);
    return Reply("-ERR Invalid Command.\r\n");
}

bool CSpawnPop3Thread::OnQuit(const std::string&)
{
    int left = 0;
    bool notRemoved = false;
    if (m_state == State::kTransaction) {
        Log("POP: Entering UPDATE state..\n");
        std::string why;
        const std::string dir = MaildropFolder(why);
        bool any = false;
        for (const MaildropEntry& e : m_maildrop) {
            if (!e.deleted) {
                ++left;
                continue;
            }
            any = true;
            const std::string path = dir + e.name;
            Log(Format("POP: deleting %s..\n", path.c_str()));
            // A file already gone (removed by hand meanwhile) is removed.
            if (dir.empty() || (::unlink(path.c_str()) != 0 && errno != ENOENT)) {
                if (!dir.empty())
                    why = std::strerror(errno);
                LogAlways(
                    Format("POP: Error deleting: %s: %s..\n", (dir.empty() ? e.name : path).c_str(), why.c_str()));
                ++left;
                notRemoved = true;
            }
        }
        if (!any)
            Log("POP: Nothing to delete.. :-)\n");
        Log("POP: Leaving UPDATE state..\n");
        m_state = State::kUpdate;
    }
    Log(Format("POP: (State=%d) on socket [%d] Got QUIT\n", StateNumber(), m_sock));
    m_lock.reset();
    // The mail program must not take the messages for removed: it would
    // fetch them again at its next run as new mail.
    if (notRemoved)
        Reply("-ERR some deleted messages not removed\r\n");
    else
        Reply(Format("+OK %s POP3 service closing (%d msgs left), thank you.\r\n", m_domain.c_str(), left));
    return false;
}

std::string CSpawnPop3Thread::MaildropFolder(std::string& why)
{
    wxString reason;
    const std::string folder = fileutil::ToUtf8(MailboxFolder(m_config->mailPath, fileutil::FromUtf8(m_user), &reason));
    if (folder.empty()) {
        why = fileutil::ToUtf8(reason);
        return {};
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        why = folder.substr(0, folder.size() - 1) + ": it cannot be read: " + std::strerror(errno);
        return {};
    }
    ::closedir(dir);
    return folder;
}

namespace {

// Why a reading that missed files the data folder holds now tells nothing
// of its users.
constexpr const char* kReadWhileGoingOrComing = "the settings were read while the data folder went or came";

} // namespace

std::shared_ptr<const CMailConfig> CSpawnPop3Thread::MailConfigNow() const
{
    return m_config->mail->IsFresh() ? m_config->mail : CMailConfig::Current(m_config->mail->iniPath);
}

bool CSpawnPop3Thread::CheckUser(const std::string& text, std::string& user, std::string& unknown)
{
    const std::string name(textutil::TrimRight(text));
    if (name.empty())
        return false;
    // The name becomes a folder and a file name: each level must be a plain
    // name.
    const wxString wname = fileutil::FromUtf8(name);
    const int plus = wname.Find('+');
    if (plus == wxNOT_FOUND
            ? !CSubAccounts::IsValidName(wname)
            : !CSubAccounts::IsValidName(wname.Left(plus)) || !CSubAccounts::IsValidName(wname.Mid(plus + 1)))
        return false;

    // The users as they are now: one deleted since the connection opened
    // is no longer one.
    const std::shared_ptr<const CMailConfig> mail = MailConfigNow();
    if (mail->IsUser(wname, true)) {
        user = name;
        m_subAccount = false;
        return true;
    }
    CSubAccounts store;
    wxString storeUnreadable;
    store.Load(&storeUnreadable);
    if (store.Exists(wname)) {
        user = name;
        m_subAccount = true;
        return true;
    }
    wxString why = mail->CannotRead({CMailConfig::Store::kUsers});
    if (why.empty())
        why = storeUnreadable;
    if (why.empty() && mail->MissedFilesThere())
        why = kReadWhileGoingOrComing;
    unknown = fileutil::ToUtf8(why);
    return false;
}

bool CSpawnPop3Thread::CheckPassword(const std::string& user, const std::string& text, std::string& unknown)
{
    const wxString password = fileutil::FromUtf8(textutil::TrimRight(text));
    const wxString wuser = fileutil::FromUtf8(user);
    if (m_subAccount) {
        CSubAccounts store;
        wxString why;
        store.Load(&why);
        wxString stored;
        if (store.GetPassword(wuser, stored))
            return stored == password;
        unknown = fileutil::ToUtf8(why);
        return false;
    }
    // The passwords as they are now: a password changed or a user deleted
    // since the connection opened (or since its USER) opens nothing. A
    // user without an entry in the passwords file has no password that
    // could match.
    const std::shared_ptr<const CMailConfig> mail = MailConfigNow();
    std::optional<wxString> stored = mail->IsUser(wuser, true) ? mail->Password(wuser) : std::nullopt;
    if (stored && stored->empty()) {
        // An empty entry (a fresh install before its password is typed)
        // would open the mailbox to anyone who reaches the port.
        LogAlways(Format("POP: %s has no password yet; its login is refused on socket [%d]..\n",
                         LoggableName(user).c_str(), m_sock));
        return false;
    }
    if (stored)
        return *stored == password;
    unknown = fileutil::ToUtf8(mail->CannotRead({CMailConfig::Store::kUsers, CMailConfig::Store::kPasswords}));
    if (unknown.empty() && mail->MissedFilesThere())
        unknown = kReadWhileGoingOrComing;
    return false;
}

int CSpawnPop3Thread::LoadMaildrop(bool fresh)
{
    // Without the peer's address (a client that left before its commands
    // were handled) the name would be shared by every such session: no
    // state file then.
    std::string stateFile = m_staleStateFile ? std::string() : StateFile();
    if (fresh) {
        m_maildrop.clear();
        if (!stateFile.empty() && ::unlink(stateFile.c_str()) != 0 && errno != ENOENT) {
            // Its list is an earlier session's: it would offer messages
            // already removed and hide the new ones.
            LogAlways("POP: The state file " + stateFile + " cannot be deleted: " + std::strerror(errno) +
                      "; the maildrop is read from the folder\n");
            m_staleStateFile = true;
            stateFile.clear();
        }
    }
    if (!m_maildrop.empty()) {
        m_count = static_cast<int>(m_maildrop.size());
        return m_count;
    }
    std::optional<std::string> data;
    if (!stateFile.empty())
        data = fileutil::ReadFile(stateFile);
    if (data) {
        std::optional<std::vector<MaildropEntry>> entries = DecodeStateFile(*data);
        if (entries) {
            m_maildrop = std::move(*entries);
            if (m_maildrop.empty())
                Log("POP: State file empty\n");
            else
                Log(Format("POP: Retreiving %d records from state file\n", static_cast<int>(m_maildrop.size())));
        } else {
            Log("POP: State file damaged, ignored\n");
        }
    }
    if (m_maildrop.empty()) {
        const std::string dir = MailDir();
        if (!dir.empty() && ListMailFiles(dir) > 0 && !stateFile.empty()) {
            // Not synced: no session reads it back after a crash (every
            // login deletes it first, one session per maildrop, deletions
            // stay in memory until QUIT), and the mail files were synced
            // when they were stored. Two syncs per login would be most of
            // a login's time.
            fileutil::WriteFileAtomic(stateFile, EncodeStateFile(m_maildrop), 0600, fileutil::Sync::No);
            Log(Format("POP: Creating state file with %d records\n", static_cast<int>(m_maildrop.size())));
        }
    }
    m_count = static_cast<int>(m_maildrop.size());
    return m_count;
}

int CSpawnPop3Thread::ListMailFiles(const std::string& folder)
{
    Log(Format("POP: Collecting file list from %s*.Mail..\n", folder.c_str()));
    m_maildrop.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> names;
    bool placings = false;
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        placings = placings || name.starts_with(".placing-") || IsMailWrittenAsideName(name);
        if (name.empty() || name[0] == '.' || name.size() <= 5 || !name.ends_with(".Mail") || name.size() >= kNameField)
            continue;
        names.push_back(name);
    }
    // What a kill left of a placing on a disk without links, or of a mail
    // being written, is settled.
    if (placings)
        SettleMailFolder(folder);
    // Numbered in file-name order: the names begin with the arrival time,
    // while the folder lists them in an order of its own.
    std::sort(names.begin(), names.end());
    SizeCache sizes(folder);
    for (const std::string& name : names) {
        const std::string path = folder + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The empty file that holds the name of a mail being placed on a
        // disk without links is no mail yet.
        if (st.st_size == 0 && fileutil::PlacingUnderWay(path))
            continue;
        std::optional<int64_t> size = sizes.Lookup(name, st);
        if (!size) {
            size = WireSize(path);
            if (!size)
                continue;
            sizes.Store(name, st, *size);
        }
        MaildropEntry e;
        e.name = name;
        e.size = static_cast<int32_t>(std::min<int64_t>(*size, INT32_MAX));
        m_maildrop.push_back(std::move(e));
    }
    ::closedir(dir);
    return static_cast<int>(m_maildrop.size());
}

int CSpawnPop3Thread::Retr(const std::string& name, long number) { return SendMessage(name, true, 0); }

int CSpawnPop3Thread::Top(const std::string& name, long number, long lines) { return SendMessage(name, false, lines); }

int CSpawnPop3Thread::SendMessage(const std::string& name, bool whole, long lines)
{
    const std::string dir = MailDir();
    const std::string path = dir + name;
    const int fd = dir.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 1;
    Log(whole ? Format("POP: Sending +OK to start mail for remote on socket [%d]..\n", m_sock)
              : Format("POP: Sending +OK to start (TOP) mail for remote on socket [%d]..\n", m_sock));
    Log(Format("POP: Sending mail data [%s] to remote on socket [%d]..\n", path.c_str(), m_sock));

    // The positive reply goes out together with the first part of the text,
    // and the text in pieces of a bounded size, whatever its lines' length.
    FileLines reader(fd);
    std::string_view piece;
    bool starts = false, ends = false;
    std::string out = "+OK mail data follows.\r\n";
    int rc = 0;
    auto put = [&] {
        if (starts && piece.starts_with('.'))
            out += '.';
        out += piece;
        if (ends)
            out += "\r\n";
        if (out.size() >= kSendChunk) {
            rc = m_stop.load() ? ECANCELED : sendBulk(m_sock, out, SendWait());
            out.clear();
        }
    };
    bool inHeader = !whole;
    long sent = 0; // body lines, for TOP
    while (rc == 0 && reader.Next(piece, starts, ends)) {
        if (inHeader && starts && ends && piece.empty()) {
            // The empty line that ends the header; then the lines asked for.
            inHeader = false;
            out += "\r\n";
            if (lines == 0)
                break;
            continue;
        }
        put();
        if (!whole && !inHeader && ends && lines > 0 && ++sent == lines)
            break;
    }
    ::close(fd);
    if (rc != 0)
        return rc;
    if (reader.Failed()) {
        // Never end a message that could not be read whole with the end
        // line: the client would take the cut text for the message and may
        // delete the original. The session ends instead.
        LogAlways(Format("POP: Error reading mail [%s] for remote on socket [%d]..\n", path.c_str(), m_sock));
        return EIO;
    }
    out += ".\r\n";
    rc = sendBulk(m_sock, out, SendWait());
    if (whole)
        Log(Format("POP: EOD sent to remote on socket [%d], sendTCP() RC=%d..\n", m_sock, rc));
    else
        Log(Format("POP: EOD sent to remote on socket [%d]..\n", m_sock));
    return rc;
}
