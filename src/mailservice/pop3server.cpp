#include "mailservice/pop3server.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "mailservice/mailfile.h"
#include "mailservice/mailsettings.h"
#include "mailservice/subaccounts.h"
#include "mailservice/transparent.h"
#include "net/linereader.h"
#include "net/sockets.h"
#include "platform/appcontext.h"
#include "settings/init.h"

namespace {

constexpr const char* kVersion = "4.09";
constexpr size_t kMaxCommandLine = 1024;
constexpr int kIdleTimeoutMs = 10 * 60 * 1000;
constexpr size_t kRecordSize = 1036;
constexpr size_t kNameField = 1024;
constexpr size_t kSendChunk = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string TrimRight(std::string_view s)
{
    size_t end = s.size();
    while (end > 0 && IsBlank(s[end - 1]))
        --end;
    return std::string(s.substr(0, end));
}

std::string After(const std::string& s, size_t pos) { return pos <= s.size() ? s.substr(pos) : std::string(); }

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool StartsNoCase(std::string_view text, std::string_view word)
{
    if (text.size() < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char a = text[i], b = word[i];
        if (a >= 'a' && a <= 'z')
            a = static_cast<char>(a - 'a' + 'A');
        if (a != b)
            return false;
    }
    return true;
}

// A message number: a decimal integer after leading blanks; 0 when there is
// none.
long ParseNumber(const std::string& text, size_t* end = nullptr)
{
    const char* begin = text.c_str();
    char* stop = nullptr;
    errno = 0;
    long value = std::strtol(begin, &stop, 10);
    if (stop == begin)
        value = 0;
    if (errno == ERANGE)
        value = value < 0 ? LONG_MIN : LONG_MAX;
    if (end)
        *end = static_cast<size_t>(stop - begin);
    return value;
}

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

// Reads a mail file line by line: a line ends at a line feed, a carriage
// return followed by a line feed, or a lone carriage return; the last line
// may have no end.
class FileLines {
public:
    explicit FileLines(int fd) : m_fd(fd) {}

    bool Next(std::string& line)
    {
        line.clear();
        for (;;) {
            if (m_pos >= m_len) {
                if (m_eof)
                    return !line.empty() || m_partial;
                const ssize_t n = ::read(m_fd, m_buffer, sizeof m_buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    m_eof = true;
                    m_failed = n < 0;
                    const bool any = !line.empty() || m_partial;
                    m_partial = false;
                    return any;
                }
                m_len = static_cast<size_t>(n);
                m_pos = 0;
            }
            if (m_skipLF) {
                m_skipLF = false;
                if (m_buffer[m_pos] == '\n') {
                    ++m_pos;
                    continue;
                }
            }
            const char* begin = m_buffer + m_pos;
            const char* end = m_buffer + m_len;
            const char* p = begin;
            while (p < end && *p != '\n' && *p != '\r')
                ++p;
            line.append(begin, p);
            m_partial = true;
            if (p == end) {
                m_pos = m_len;
                continue;
            }
            m_skipLF = *p == '\r';
            m_pos = static_cast<size_t>(p - m_buffer) + 1;
            m_partial = false;
            return true;
        }
    }

    bool Failed() const { return m_failed; }

private:
    int m_fd;
    char m_buffer[64 * 1024];
    size_t m_pos = 0, m_len = 0;
    bool m_eof = false, m_skipLF = false, m_partial = false, m_failed = false;
};

// The size of the message as it goes out: every line followed by CRLF.
std::optional<int64_t> WireSize(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    FileLines lines(fd);
    std::string line;
    int64_t size = 0;
    while (lines.Next(line))
        size += static_cast<int64_t>(line.size()) + 2;
    const bool failed = lines.Failed();
    ::close(fd);
    if (failed)
        return std::nullopt;
    return size;
}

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

CPop3Config::CPop3Config(const wxString& iniPath) { Load(iniPath); }

CPop3Config::~CPop3Config() = default;

void CPop3Config::Load(const wxString& iniPath)
{
    main = std::make_unique<CIniBase>(iniPath, CIniBase::ExpandEnvVars);
    main->ReadIniString("All", "MailPath", "", mailPath);
    if (mailPath.empty() && HasAppContext())
        mailPath = GetAppContext().DataDir();
    if (!mailPath.empty() && !mailPath.EndsWith("/"))
        mailPath += "/";
    main->ReadIniString("All", "Domain0", "", domain);
    wxString name;
    main->ReadIniString("All", "Users", "", name);
    users = std::make_unique<CIniBase>(name.empty() ? wxString() : mailPath + name, CIniBase::NoExpansion);
    main->ReadIniString("POP3", "Passwords", "", name);
    passwords = std::make_unique<CIniBase>(name.empty() ? wxString() : mailPath + name, CIniBase::NoExpansion);
    main->ReadIniString("POP3", "PopLog", "", name);
    logPath = mailPath + name;
    {
        CInit init;
        tmpDir = init.GetTmpDir();
    }
    if (!tmpDir.EndsWith("/"))
        tmpDir += "/";
    verbose = ReadMailServiceSettings().poplog;
}

// ---------------------------------------------------------------------------

CPop3Server::CPop3Server(const wxString& iniPath) : CLocalServer(Texts{"POP3 Server v%s", "POP", "POP3"}, iniPath)
{
    CPop3Config config(iniPath);
    Start(fileutil::ToUtf8(config.logPath), fileutil::ToUtf8(config.domain),
          static_cast<int>(ReadMailServiceSettings().pop3port));
}

CPop3Server::~CPop3Server() { Stop(); }

void CPop3Server::RunSession(int sock, const std::shared_ptr<CServiceLog>& log, const std::atomic<bool>& stop)
{
    CSpawnPop3Thread session(sock, GetIniPath(), log, stop);
    session.Serve();
}

// ---------------------------------------------------------------------------

CSpawnPop3Thread::CSpawnPop3Thread(int sock, const wxString& iniPath, std::shared_ptr<CServiceLog> log,
                                   const std::atomic<bool>& stop)
    : CSpawnPop3Thread(sock, std::make_unique<CPop3Config>(iniPath), std::move(log), stop)
{}

CSpawnPop3Thread::CSpawnPop3Thread(int sock, std::unique_ptr<CPop3Config> config, std::shared_ptr<CServiceLog> log,
                                   const std::atomic<bool>& stop)
    : CServiceSession(sock, std::move(log), stop, config->verbose), m_config(std::move(config))
{}

CSpawnPop3Thread::~CSpawnPop3Thread() = default;

std::string CSpawnPop3Thread::MailDir()
{
    // The mailbox folder is the user name in lower case.
    return fileutil::ToUtf8(CSubAccounts::GetMailDir(m_config->mailPath, fileutil::FromUtf8(Lower(m_user))));
}

std::string CSpawnPop3Thread::StateFile()
{
    return fileutil::ToUtf8(m_config->tmpDir) + Lower(m_user) + "." + PeerAddress(m_sock) + ".pop.st";
}

void CSpawnPop3Thread::Serve()
{
    const std::string domain = fileutil::ToUtf8(m_config->domain);
    Log(Format("POP: Sending 'service ready' to receiver on socket [%d]..\n", m_sock));
    bool open = Reply(Format("+OK %s Pelmo Pop3 %s POP3 service ready\r\n", domain.c_str(), kVersion));

    CLineReader reader(m_sock, kMaxCommandLine, CSocketWait{&m_stop, kIdleTimeoutMs});
    std::string line;
    while (open) {
        const CLineReader::Result r = reader.ReadLine(line);
        if (r == CLineReader::kTooLong) {
            Log(Format("POP: (State=%d) on socket [%d] command line too long\n", m_state, m_sock));
            open = Reply("-ERR Line too long.\r\n");
            continue;
        }
        if (r != CLineReader::kLine) {
            LogAlways(Format("POP: Error waiting for response (%d) on socket [%d]..\n", reader.LastError(), m_sock));
            break;
        }
        if (StartsNoCase(line, "QUIT")) {
            Quit();
            break;
        }
        if (StartsNoCase(line, "NOOP")) {
            Log(Format("POP: (State=%d) on socket [%d] Got NOOP\n", m_state, m_sock));
            open = Reply("+OK\r\n");
            continue;
        }
        open = m_state == 1 ? Authorization(line) : Transaction(line);
    }

    Log(Format("POP: Closing connection on socket [%d]..\n", m_sock));
    CloseSocketGracefully(m_sock, CSocketWait{&m_stop, -1});
    LogAlways(Format("POP: Exiting thread for socket [%d]..\n", m_sock));
    m_maildrop.clear();
}

bool CSpawnPop3Thread::Authorization(const std::string& line)
{
    const std::string got = Format("POP: (State=%d) on socket [%d] Got ", m_state, m_sock) + LoggableCommand(line);
    if (StartsNoCase(line, "USER")) {
        Log(got);
        if (!m_user.empty()) {
            LogAlways(Format("POP: sent ERR to USER on socket [%d]..\n", m_sock));
            return Reply("-ERR Command invalid in this state.\r\n");
        }
        std::string user;
        if (CheckUser(After(line, 5), user)) {
            m_user = user;
            Log(Format("POP: sent OK to USER %s on socket [%d]..\n", m_user.c_str(), m_sock));
            return Reply(Format("+OK Username %s accepted, send PASS.\r\n", m_user.c_str()));
        }
        LogAlways(Format("POP: sent ERR to USER on socket [%d]..\n", m_sock));
        return Reply("-ERR No such user here.\r\n");
    }
    if (StartsNoCase(line, "PASS")) {
        Log(Format("POP: (State=%d) on socket [%d] Got PASS\n", m_state, m_sock));
        if (m_user.empty()) {
            LogAlways(Format("POP: sent ERR to PASS on socket [%d]..\n", m_sock));
            return Reply("-ERR Must send USER first.\r\n");
        }
        if (!CheckPassword(m_user, After(line, 5))) {
            LogAlways(Format("POP: sent ERR to PASS on socket [%d]..\n", m_sock));
            m_user.clear();
            m_subAccount = false;
            return Reply("-ERR PASS not valid for USER.\r\n");
        }
        Log(Format("POP: sent OK to PASS on socket [%d]..\n", m_sock));
        if (!Reply(Format("+OK maildrop %s accepted.\r\n", m_user.c_str())))
            return false;
        CTransparent(&m_stop).Read();
        if (m_stop.load())
            return false;
        LoadMaildrop(true);
        m_state = 2;
        return true;
    }
    Log(got);
    return Reply("-ERR Command invalid in this state.\r\n");
}

bool CSpawnPop3Thread::Transaction(const std::string& line)
{
    const std::string got = Format("POP: (State=%d) on socket [%d] Got ", m_state, m_sock) + LoggableCommand(line);
    Log(got);
    auto entry = [this](long n) -> MaildropEntry* {
        if (n < 1 || n > m_count || static_cast<size_t>(n) > m_maildrop.size())
            return nullptr;
        return &m_maildrop[static_cast<size_t>(n - 1)];
    };
    auto result = [this](const char* what, const std::string& reply) {
        Log(Format("POP: %s result on socket [%d]=", what, m_sock) + reply);
        return Reply(reply);
    };

    if (StartsNoCase(line, "STAT")) {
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
    if (StartsNoCase(line, "LIST") || StartsNoCase(line, "UIDL")) {
        const bool uidl = StartsNoCase(line, "UIDL");
        const char* what = uidl ? "UIDL" : "LIST";
        const long n = ParseNumber(After(line, 5));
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
        const MaildropEntry* e = entry(n);
        if (!e)
            return result(what, Format("-ERR message %ld does not exist.\r\n", n));
        if (e->deleted)
            return result(what, Format("-ERR message %ld is deleted.\r\n", n));
        return result(what, "+OK " + item(n, *e));
    }
    if (StartsNoCase(line, "RETR") || StartsNoCase(line, "TOP")) {
        const bool top = !StartsNoCase(line, "RETR");
        const char* what = top ? "TOP" : "RETR";
        const std::string arg = After(line, top ? 4 : 5);
        size_t end = 0;
        const long n = ParseNumber(arg, &end);
        long lines = 0;
        if (top) {
            LoadMaildrop(false);
            const size_t blank = arg.find(' ', end);
            if (blank != std::string::npos)
                lines = ParseNumber(arg.substr(blank + 1));
        }
        const MaildropEntry* e = entry(n);
        if (!e)
            return result(what, Format("-ERR message %ld does not exist.\r\n", n));
        if (e->deleted)
            return result(what, Format("-ERR message %ld deleted.\r\n", n));
        const int rc = top ? Top(e->name, n, lines) : Retr(e->name, n);
        if (rc == 1)
            return result(what, Format("-ERR message %ld does not exist.\r\n", n));
        return rc == 0;
    }
    if (StartsNoCase(line, "DELE")) {
        const long n = ParseNumber(After(line, 5));
        LoadMaildrop(false);
        MaildropEntry* e = entry(n);
        if (!e)
            return result("DELE", Format("-ERR message %ld does not exist.\r\n", n));
        if (e->deleted)
            return result("DELE", Format("-ERR message %ld already deleted.\r\n", n));
        e->deleted = 1;
        return result("DELE", Format("+OK message %ld deleted.\r\n", n));
    }
    if (StartsNoCase(line, "RSET")) {
        for (MaildropEntry& e : m_maildrop)
            e.deleted = 0;
        const std::string reply = Format("+OK maildrop has %d message%s.\r\n", m_count, m_count == 1 ? "" : "s");
        Log(Format("POP: RSET result on socket[%d]=", m_sock) + reply);
        return Reply(reply);
    }
    Log(got);
    return Reply("-ERR Invalid Command.\r\n");
}

void CSpawnPop3Thread::Quit()
{
    int left = 0;
    if (m_state == 2) {
        Log("POP: Entering UPDATE state..\n");
        const std::string dir = MailDir();
        bool any = false;
        for (const MaildropEntry& e : m_maildrop) {
            if (!e.deleted) {
                ++left;
                continue;
            }
            any = true;
            const std::string path = dir + e.name;
            Log(Format("POP: deleting %s..\n", path.c_str()));
            if (dir.empty() || ::unlink(path.c_str()) != 0) {
                LogAlways(Format("POP: Error deleting: %s..\n", path.c_str()));
                ++left;
            }
        }
        if (!any)
            Log("POP: Nothing to delete.. :-)\n");
        Log("POP: Leaving UPDATE state..\n");
        Log(Format("POP: (State=%d) on socket [%d] Got QUIT\n", 3, m_sock));
    } else {
        Log(Format("POP: (State=%d) on socket [%d] Got QUIT\n", 1, m_sock));
    }
    Reply(Format("+OK %s POP3 service closing (%d msgs left), thank you.\r\n",
                 fileutil::ToUtf8(m_config->domain).c_str(), left));
}

bool CSpawnPop3Thread::CheckUser(const std::string& text, std::string& user)
{
    const std::string name = TrimRight(text);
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

    const int count = m_config->users->ReadIniInt("User", "Count", 0);
    for (int i = 0; i < count; ++i) {
        std::optional<wxString> entry = m_config->users->ReadIniValue("User", wxString::Format("User%d", i));
        if (entry && !entry->empty() && entry->IsSameAs(wname, false)) {
            user = name;
            m_subAccount = false;
            return true;
        }
    }
    CSubAccounts store;
    store.Load();
    if (store.Exists(wname)) {
        user = name;
        m_subAccount = true;
        return true;
    }
    return false;
}

bool CSpawnPop3Thread::CheckPassword(const std::string& user, const std::string& text)
{
    const wxString password = fileutil::FromUtf8(TrimRight(text));
    const wxString wuser = fileutil::FromUtf8(user);
    if (m_subAccount) {
        CSubAccounts store;
        store.Load();
        wxString stored;
        return store.GetPassword(wuser, stored) && stored == password;
    }
    // A user without an entry in the passwords file has no password that
    // could match.
    std::optional<wxString> stored = m_config->passwords->ReadIniValue("Passwords", wuser);
    return stored && *stored == password;
}

int CSpawnPop3Thread::LoadMaildrop(bool fresh)
{
    const std::string stateFile = StateFile();
    if (fresh) {
        m_maildrop.clear();
        ::unlink(stateFile.c_str());
    }
    if (!m_maildrop.empty()) {
        m_count = static_cast<int>(m_maildrop.size());
        return m_count;
    }
    if (std::optional<std::string> data = fileutil::ReadFile(stateFile)) {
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
        if (!dir.empty() && ListMailFiles(dir) > 0) {
            fileutil::WriteFileAtomic(stateFile, EncodeStateFile(m_maildrop), 0600);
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
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name.empty() || name[0] == '.' || name.size() <= 5 || !name.ends_with(".Mail") || name.size() >= kNameField)
            continue;
        const std::string path = folder + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::optional<int64_t> size = WireSize(path);
        if (!size)
            continue;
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

    // The positive reply goes out together with the first part of the text.
    FileLines reader(fd);
    std::string line, out = "+OK mail data follows.\r\n";
    int rc = 0;
    auto put = [&](const std::string& l) {
        if (!l.empty() && l[0] == '.')
            out += '.';
        out += l;
        out += "\r\n";
        if (out.size() >= kSendChunk) {
            rc = m_stop.load() ? ECANCELED : sendTCP(m_sock, out, SendWait());
            out.clear();
        }
    };
    if (whole) {
        while (rc == 0 && reader.Next(line))
            put(line);
    } else {
        bool inHeader = true;
        while (rc == 0 && inHeader && reader.Next(line)) {
            if (line.empty()) {
                inHeader = false;
                out += "\r\n";
                break;
            }
            put(line);
        }
        long sent = 0;
        while (rc == 0 && !inHeader && lines != 0 && (lines < 0 || sent < lines) && reader.Next(line)) {
            put(line);
            ++sent;
        }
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
    rc = sendTCP(m_sock, out, SendWait());
    if (whole)
        Log(Format("POP: EOD sent to remote on socket [%d], sendTCP() RC=%d..\n", m_sock, rc));
    else
        Log(Format("POP: EOD sent to remote on socket [%d]..\n", m_sock));
    return rc;
}
