#include "mailservice/smtpserver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "mailservice/mailfile.h"
#include "mailservice/mailsettings.h"
#include "mailservice/transparent.h"
#include "net/commandtable.h"
#include "net/linereader.h"
#include "net/sockets.h"
#include "platform/appcontext.h"

namespace {

constexpr const char* kVersion = "4.09";
// Longest command line, its line end included.
constexpr size_t kMaxCommandLine = 1024;
// A session that hears nothing for this long is closed.
constexpr int kIdleTimeoutMs = 10 * 60 * 1000;

using textutil::Format;
using textutil::IsSpace;
using textutil::Lower;
using textutil::StartsNoCase;

std::string After(const std::string& s, size_t pos) { return pos <= s.size() ? s.substr(pos) : std::string(); }

std::string BaseName(const std::string& path)
{
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The sender's address of a MAIL FROM text, in angle brackets ("<>" for
// none), without the blanks that may come before it or the parameters that
// may follow it.
std::string SenderAddress(const std::string& text)
{
    const std::string from(textutil::TrimLeft(text));
    std::string address = from.substr(0, from.find(from.starts_with('<') ? '>' : ' '));
    if (!address.starts_with('<'))
        address.insert(0, "<");
    return LoggableName(address + ">");
}

// A folder and why the mail could not be written into it, from the error
// of the call that failed: "/data/OutBox: it is not a folder". `naming`:
// the call that failed was the one giving the mail its name.
std::string FolderFailure(std::string folder, int error, bool naming)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::string why = std::string("the mail cannot be written into it: ") + std::strerror(error);
    if (naming && fileutil::DiskRefusesNaming(error))
        why = std::string("its disk refused to name the mail: ") + std::strerror(error);
    struct stat st {};
    if (error == ENOENT || error == ENOTDIR) {
        if (::lstat(folder.c_str(), &st) != 0)
            why = "it is not there";
        else if (S_ISLNK(st.st_mode) && ::stat(folder.c_str(), &st) != 0)
            why = "it is a symbolic link to nothing";
        else if (!S_ISDIR(st.st_mode))
            why = "it is not a folder";
    }
    return folder + ": " + why;
}

// Writes the message text through a buffer and can take back bytes it has
// written (the blanks at the end of a line, the end line), also after they
// reached the file. A head (the Forward-Path line of an outbox file) goes
// before the text; with `dropForwardPath`, a first line of the text that is
// itself a Forward-Path line is left out, so that the head replaces it.
// No more than `maxText` bytes of the text ever reach the file: what comes
// beyond is counted as written, and only taking it back (a line's blanks
// dropped at its end) makes the writer write again; a text that keeps
// bytes beyond is too large, and its file cannot be completed (Flush).
class MailWriter {
public:
    MailWriter(int fd, std::string_view head, bool dropForwardPath, uint64_t maxText)
        : m_fd(fd), m_bodyStart(head.size()), m_checkFirstLine(dropForwardPath), m_maxPos(head.size() + maxText)
    {
        m_buffer.reserve(kChunk + 1024);
        m_buffer.assign(head);
    }

    uint64_t Pos() const { return m_flushed + m_buffer.size() + m_beyond; }
    // The bytes of the text, the head not counted.
    uint64_t TextBytes() const { return Pos() - m_bodyStart; }
    // The system's error number of the write that failed.
    int Error() const { return m_error; }
    // From now on nothing is written, only counted: the mail is not kept.
    void Discard()
    {
        m_flushed = Pos();
        m_buffer.clear();
        m_beyond = 0;
        m_discarding = true;
    }

    void Put(char c)
    {
        if (m_discarding) {
            ++m_flushed;
            return;
        }
        if (m_checkFirstLine && m_prefix.size() < kForwardPath.size() && Pos() == m_bodyStart + m_prefix.size())
            m_prefix.push_back(c);
        if (m_beyond > 0 || Pos() >= m_maxPos) {
            ++m_beyond;
            return;
        }
        m_buffer.push_back(c);
        if (m_buffer.size() >= kChunk)
            Flush();
    }

    void Truncate(uint64_t pos)
    {
        if (pos - m_bodyStart < m_prefix.size())
            m_prefix.resize(static_cast<size_t>(pos - m_bodyStart));
        if (m_discarding) {
            m_flushed = std::min(m_flushed, pos);
            return;
        }
        // Bytes counted beyond the bound go first: they never reached the
        // buffer or the file.
        const uint64_t kept = m_flushed + m_buffer.size();
        if (pos >= kept) {
            m_beyond = pos - kept;
            return;
        }
        m_beyond = 0;
        if (pos >= m_flushed) {
            m_buffer.resize(static_cast<size_t>(pos - m_flushed));
            return;
        }
        m_buffer.clear();
        if (!m_failed &&
            (::ftruncate(m_fd, static_cast<off_t>(pos)) != 0 || ::lseek(m_fd, static_cast<off_t>(pos), SEEK_SET) < 0))
            Fail();
        m_flushed = pos;
    }

    // Called once, at the end of the first line (its line feed not yet
    // written): true when the line was a Forward-Path line and is gone.
    bool DropFirstLine()
    {
        if (!m_checkFirstLine)
            return false;
        m_checkFirstLine = false;
        if (!StartsNoCase(m_prefix, kForwardPath))
            return false;
        Truncate(m_bodyStart);
        return true;
    }

    bool Flush()
    {
        if (m_discarding)
            return true;
        if (!m_failed && !m_buffer.empty() && !fileutil::WriteAll(m_fd, m_buffer))
            Fail();
        if (!m_failed && m_beyond > 0) {
            // Only a text above the bound keeps bytes beyond it, and such a
            // text is refused before it is kept: never complete it short.
            errno = EFBIG;
            Fail();
        }
        m_flushed += m_buffer.size();
        m_buffer.clear();
        return !m_failed;
    }

private:
    void Fail()
    {
        m_error = errno;
        m_failed = true;
    }

    static constexpr size_t kChunk = 64 * 1024;
    static constexpr std::string_view kForwardPath = "Forward-Path:";
    int m_fd;
    std::string m_buffer;
    uint64_t m_flushed = 0;
    const uint64_t m_bodyStart;
    bool m_checkFirstLine;
    const uint64_t m_maxPos; // the file's size is never above it
    uint64_t m_beyond = 0;   // bytes counted as written past m_maxPos, not in the buffer or the file
    std::string m_prefix;    // the first bytes of the text, while the first line is checked
    bool m_failed = false;
    bool m_discarding = false;
    int m_error = 0;
};

std::atomic<uint64_t> g_maxMailBytes{0};

// The number of a SIZE parameter of a MAIL FROM line ("SIZE=12345", the
// keyword in any case), as the client declares it; nothing when there is
// none. A value that is no number is `malformed`.
std::optional<uint64_t> DeclaredSize(const std::string& params, bool& malformed)
{
    malformed = false;
    size_t pos = 0;
    while (pos < params.size()) {
        while (pos < params.size() && IsSpace(params[pos]))
            ++pos;
        const size_t end = std::min(params.find(' ', pos), params.size());
        const std::string_view word = std::string_view(params).substr(pos, end - pos);
        pos = end;
        if (!StartsNoCase(word, "SIZE="))
            continue;
        const std::string_view digits = word.substr(5);
        if (digits.empty() ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            malformed = true;
            return std::nullopt;
        }
        // More digits than any size held here: above every bound.
        return digits.size() > 18 ? UINT64_MAX : std::stoull(std::string(digits));
    }
    return std::nullopt;
}

// The message text as it arrives after "354": lines end at a line feed;
// blanks, tabs and carriage returns at the end of a line are dropped; a
// leading "." is dropped; a line that is then empty but began with "."
// ends the text. Lines are stored with a single "\n".
class DataParser {
public:
    explicit DataParser(MailWriter& out) : m_out(out) {}

    // Takes the bytes; returns the number used, which is less than the size
    // only when the end line was found (the rest belongs to the commands).
    size_t Feed(const char* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\n') {
                if (m_dotLine && !m_content) {
                    m_out.Truncate(m_lineStart);
                    m_done = true;
                    return i + 1;
                }
                // Blanks ending the line are dropped, but were sent: counted
                // as sent, but for the CR of the line end.
                const uint64_t blanks = m_blankStart == kNone ? 0 : m_out.Pos() - m_blankStart - (m_lastCr ? 1 : 0);
                if (m_blankStart != kNone)
                    m_out.Truncate(m_blankStart);
                const bool dropped = m_firstLine && m_out.DropFirstLine();
                m_firstLine = false;
                if (!dropped) {
                    m_out.Put('\n');
                    ++m_lineEnds;
                    m_droppedBlanks += blanks;
                }
                m_atStart = true;
                m_dotLine = m_content = false;
                m_blankStart = kNone;
                continue;
            }
            if (m_atStart) {
                m_atStart = false;
                m_lineStart = m_out.Pos();
                if (c == '.') {
                    m_dotLine = true;
                    continue;
                }
            }
            m_lastCr = c == '\r';
            if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
                if (m_blankStart == kNone)
                    m_blankStart = m_out.Pos();
            } else {
                m_blankStart = kNone;
                m_content = true;
            }
            m_out.Put(c);
        }
        return size;
    }

    bool Done() const { return m_done; }

    // The size of the text taken so far as the client sends it: what is
    // stored and the blanks ending its lines that were dropped, each line
    // end counted as CR LF. Blanks at the end of the line in progress,
    // which its end may still drop, are not counted yet.
    uint64_t WireBytes() const
    {
        const uint64_t pending = m_blankStart == kNone ? 0 : m_out.Pos() - m_blankStart;
        return m_out.TextBytes() - pending + m_lineEnds + m_droppedBlanks;
    }

private:
    static constexpr uint64_t kNone = ~uint64_t(0);
    MailWriter& m_out;
    uint64_t m_lineEnds = 0;      // line ends stored
    uint64_t m_droppedBlanks = 0; // blanks ending lines, not stored
    bool m_lastCr = false;        // the last byte of the line was a CR
    bool m_atStart = true;
    bool m_firstLine = true;
    bool m_dotLine = false;
    bool m_content = false;
    bool m_done = false;
    uint64_t m_lineStart = 0;
    uint64_t m_blankStart = kNone;
};

// Where the mail for a local name goes, as a connection that starts now
// with this configuration sends it. Local parts are matched without regard
// to case, as the POP3 logins and the mailbox folders are.
struct LocalRoute {
    enum class Kind {
        kNone,     // no name of this site
        kOwn,      // a user or a sub-account: its own mailbox
        kAlias,    // an alias of a user or sub-account: the target's mailbox
        kBadAlias, // an alias whose target is no user or sub-account here
        kList,     // a mailing list: stays for the provider's server
        kPrimary,  // a sub-address of a user that has no such sub-account
    };
    Kind kind = Kind::kNone;
    wxString mailbox; // the mailbox's user or sub-account; the alias's target for kBadAlias
};

LocalRoute RouteLocal(const CMailConfig& mail, const wxString& name)
{
    using Kind = LocalRoute::Kind;
    const auto isAccount = [&mail](const wxString& n) {
        return IsMailUser(mail, n) || mail.IsSubAccount(MailboxFolderName(n));
    };
    if (isAccount(name))
        return {Kind::kOwn, name};
    // An alias reaches a user or a sub-account only: any other target (an
    // outside address, a list of names, another alias, a folder of the
    // program) would be a folder that no account owns.
    const wxString alias = wxString(GetMailAlias(mail, name)).Trim(true).Trim(false);
    if (!alias.empty())
        return {isAccount(alias) ? Kind::kAlias : Kind::kBadAlias, alias};
    if (mail.IsMailingList(name))
        return {Kind::kList, {}};
    const wxString primary = name.BeforeFirst('+');
    if (primary != name && IsMailUser(mail, primary))
        return {Kind::kPrimary, primary};
    return {};
}

// The four numbers of a dotted address such as "192.168.1.0" (each one to
// three digits, none above 255); nothing for any other text.
std::optional<std::array<int, 4>> DottedNumber(const std::string& text)
{
    std::array<int, 4> parts{};
    size_t pos = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        size_t digits = 0;
        int value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + (text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return std::nullopt;
        parts[i] = value;
    }
    if (pos != text.size())
        return std::nullopt;
    return parts;
}

} // namespace

// ---------------------------------------------------------------------------

CSMTPConfig::CSMTPConfig(const wxString& iniPath) : readWhileAway(!DataFolderAway().empty())
{
    // Looked at on both sides of the reading: a stick pulled, or put back,
    // while the files are read leaves a reading that may hold none of them.
    Take(CMailConfig::Current(iniPath));
    readWhileAway = readWhileAway || !DataFolderAway().empty() || mail->MissedFilesThere();
}

CSMTPConfig::CSMTPConfig(std::shared_ptr<const CMailConfig> config) { Take(std::move(config)); }

void CSMTPConfig::Take(std::shared_ptr<const CMailConfig> config)
{
    mail = std::move(config);
    mailPath = mail->mailPath;
    outboxPath = mail->outboxPath;
    logPath = mail->smtpLogPath;
    domain = mail->domain;
    verbose = ReadMailServiceSettings().smtplog;
}

CSMTPConfig::~CSMTPConfig() = default;

// ---------------------------------------------------------------------------

CSMTPServer::CSMTPServer(const wxString& iniPath) : m_iniPath(iniPath.Clone())
{
    RecordMailIniPath(iniPath);
    CSMTPConfig config(iniPath);
    SettleMailFolders(config.mailPath, config.outboxPath);
    m_service = std::make_unique<CLocalService>(
        CLocalService::Texts{"SMTP Server v%s", {"SMTP", "SMTP", "421 Too many connections\r\n"}},
        fileutil::ToUtf8(config.logPath), fileutil::ToUtf8(config.domain),
        static_cast<int>(ReadMailServiceSettings().smtpport),
        [this](int sock, const std::shared_ptr<CServiceLog>& log, const std::atomic<bool>& stop) {
            CSpawnSMTPThread session(sock, std::make_unique<CSMTPConfig>(m_iniPath), log, stop);
            session.Serve();
        });
}

CSMTPServer::~CSMTPServer() { m_service.reset(); }

void CSMTPServer::Stop() { m_service->Stop(); }

bool CSMTPServer::IsRunning() const { return m_service->IsRunning(); }

uint64_t CSMTPServer::MaxMailBytes()
{
    const uint64_t set = g_maxMailBytes.load();
    return set == 0 ? kMaxMailBytes : set;
}

void CSMTPServer::SetMaxMailBytes(uint64_t bytes) { g_maxMailBytes = bytes; }

void CSMTPServer::ServeConnection(int sock, const wxString& iniPath)
{
    static const std::atomic<bool> never{false};
    CSpawnSMTPThread session(sock, std::make_unique<CSMTPConfig>(iniPath), nullptr, never);
    session.Serve();
}

// ---------------------------------------------------------------------------

namespace {

using SmtpState = CSpawnSMTPThread::State;
using SmtpCommand = cmdtable::Command<bool (CSpawnSMTPThread::*)(const std::string&)>;

constexpr uint32_t In(SmtpState s) { return cmdtable::State(static_cast<int>(s)); }

} // namespace

CSpawnSMTPThread::CSpawnSMTPThread(int sock, std::unique_ptr<CSMTPConfig> config, std::shared_ptr<CServiceLog> log,
                                   const std::atomic<bool>& stop)
    : CServiceSession(sock, std::move(log), stop, config->verbose), m_config(std::move(config)),
      m_domain(fileutil::ToUtf8(m_config->domain))
{}

CSpawnSMTPThread::~CSpawnSMTPThread() = default;

void CSpawnSMTPThread::Serve()
{
    static const SmtpCommand kCommands[] = {
        {"QUIT", cmdtable::kAnyState, &CSpawnSMTPThread::OnQuit},
        {"NOOP", cmdtable::kAnyState, &CSpawnSMTPThread::OnNoop},
        {"RSET", cmdtable::kAnyState, &CSpawnSMTPThread::OnRset},
        {"HELO", In(SmtpState::kGreeting), &CSpawnSMTPThread::OnHelo},
        {"EHLO", In(SmtpState::kGreeting), &CSpawnSMTPThread::OnHelo},
        {"MAIL FROM:", In(SmtpState::kReady), &CSpawnSMTPThread::OnMail},
        {"RCPT TO:", In(SmtpState::kSender) | In(SmtpState::kRecipients), &CSpawnSMTPThread::OnRcpt},
        {"DATA", In(SmtpState::kSender) | In(SmtpState::kRecipients), &CSpawnSMTPThread::OnData},
    };

    Log(Format("SMTP: Sending 'service ready' to receiver on socket [%d]..\n", m_sock));
    bool open = Reply(Format("220 %s Pelmo Smtp %s SMTP service ready\r\n", m_domain.c_str(), kVersion));

    CLineReader reader(m_sock, kMaxCommandLine, CSocketWait{&m_stop, kIdleTimeoutMs});
    m_reader = &reader;
    std::string line;
    while (open) {
        const CLineReader::Result r = reader.ReadLine(line);
        if (r == CLineReader::kTooLong) {
            Log(Format("SMTP: (State=%d) on socket [%d] command line too long\n", StateNumber(), m_sock));
            open = Reply("500 Line too long\r\n");
            continue;
        }
        if (r != CLineReader::kLine) {
            LogAlways(Format("SMTP: Error waiting for response (%d) on socket [%d]..\n", reader.LastError(), m_sock));
            break;
        }
        const SmtpCommand* command = cmdtable::Find<Handler>(kCommands, line, StateNumber());
        open = (this->*(command ? command->handler : &CSpawnSMTPThread::OnOther))(line);
    }
    m_reader = nullptr;

    Log(Format("SMTP: Closing connection on socket [%d]..\n", m_sock));
    Close();
    LogAlways(Format("SMTP: Exiting thread for socket [%d]..\n", m_sock));
}

bool CSpawnSMTPThread::OnQuit(const std::string&)
{
    Log(Format("SMTP: (State=%d) on socket [%d] Got QUIT\n", StateNumber(), m_sock));
    Reply(Format("221 %s SMTP service closing, thank you.\r\n", m_domain.c_str()));
    return false;
}

bool CSpawnSMTPThread::OnNoop(const std::string&)
{
    Log(Format("SMTP: (State=%d) on socket [%d] Got NOOP\n", StateNumber(), m_sock));
    return Reply("250 Ok\r\n");
}

bool CSpawnSMTPThread::OnRset(const std::string&)
{
    if (m_state != State::kGreeting) {
        m_sender.clear();
        m_recipients.clear();
        m_state = State::kReady;
    }
    Log(Format("SMTP: (State=%d) on socket [%d] Got RSET\n", StateNumber(), m_sock));
    return Reply("250 Ok\r\n");
}

bool CSpawnSMTPThread::OnHelo(const std::string& line)
{
    Log(Format("SMTP: (State=%d) on socket [%d] Got HELO ", StateNumber(), m_sock) + After(LoggableCommand(line), 5));
    std::string peer;
    if (m_config->mail->relay == 0 || IsRelayAllowed(peer)) {
        m_helo = textutil::TrimRight(After(line, 5));
        m_state = State::kReady;
        if (StartsNoCase(line, "EHLO"))
            return Reply(Format("250-%s\r\n250 SIZE %llu\r\n", m_domain.empty() ? "localhost" : m_domain.c_str(),
                                static_cast<unsigned long long>(CSMTPServer::MaxMailBytes())));
        return Reply("250 Ok\r\n");
    }
    Log(Format("SMTP: (State=%d) on socket [%d] not relaying for %s\n", StateNumber(), m_sock, peer.c_str()));
    return Reply("550 relay denied\r\n");
}

bool CSpawnSMTPThread::OnMail(const std::string& line)
{
    Log(Format("SMTP: (State=%d) on socket [%d] Got ", StateNumber(), m_sock) + LoggableCommand(line));
    m_recipients.clear();
    m_sender.clear();
    const std::string sender(textutil::TrimRight(After(line, 10)));
    // What follows the address: its parameters.
    const std::string from(textutil::TrimLeft(sender));
    const size_t end = from.find(from.starts_with('<') ? '>' : ' ');
    bool malformed = false;
    const std::optional<uint64_t> declared =
        DeclaredSize(end == std::string::npos ? std::string() : from.substr(end + 1), malformed);
    if (malformed) {
        Log(Format("SMTP: (State=%d) on socket [%d] bad SIZE parameter\n", StateNumber(), m_sock));
        return Reply("501 Syntax error in parameters or arguments\r\n");
    }
    const uint64_t bound = CSMTPServer::MaxMailBytes();
    if (declared && *declared > bound) {
        LogAlways(Format("SMTP: The mail from %s is refused on socket [%d]: its declared size of %llu bytes is above "
                         "the %llu bytes a mail may have.\n",
                         SenderAddress(sender).c_str(), m_sock, static_cast<unsigned long long>(*declared),
                         static_cast<unsigned long long>(bound)));
        return Reply("552 Message size exceeds fixed maximum message size\r\n");
    }
    m_sender = sender;
    m_state = State::kSender;
    return Reply("250 Ok\r\n");
}

bool CSpawnSMTPThread::OnData(const std::string& line)
{
    Log(Format("SMTP: (State=%d) on socket [%d] Got ", StateNumber(), m_sock) + LoggableCommand(line));
    if (m_state == State::kSender)
        return Reply("501 Receiver list empty, please send RCPT TO\r\n");
    // A recipient taken before that a connection starting now could not
    // name (deleted since, or the right to relay withdrawn): the whole
    // mail stays with its sender, who is told, rather than go out.
    // One reading of the stores judges the recipients and routes the mail.
    if (const std::string away = DataFolderAway(); !away.empty()) {
        LogAlways(Format("SMTP: The mail from %s cannot be taken now on socket [%d]: ",
                         SenderAddress(m_sender).c_str(), m_sock) +
                  away + "; its sender may try again later.\n");
        m_sender.clear();
        m_recipients.clear();
        m_state = State::kReady;
        return RefuseForNow(CSMTPServer::kAwayReply);
    }
    const std::shared_ptr<const CMailConfig> read = StoresRead();
    if (read->MissedFilesThere()) {
        LogAlways(Format("SMTP: The mail from %s cannot be taken now on socket [%d]: ",
                         SenderAddress(m_sender).c_str(), m_sock) +
                  "the settings were read while the data folder went or came; its sender may try again later.\n");
        m_sender.clear();
        m_recipients.clear();
        m_state = State::kReady;
        return RefuseForNow(CSMTPServer::kAwayReply);
    }
    std::string unknown;
    if (const std::string gone = NoLongerTaken(read, unknown); !gone.empty()) {
        const std::string sender = SenderAddress(m_sender);
        m_sender.clear();
        m_recipients.clear();
        m_state = State::kReady;
        if (!unknown.empty()) {
            // Whether the sender is still local cannot be told: not for good.
            LogAlways(Format("SMTP: The mail from %s to ", sender.c_str()) + LoggableName(gone) +
                      Format(" cannot be checked on socket [%d]: ", m_sock) + unknown +
                      "; its sender may try again later.\n");
            return RefuseForNow();
        }
        LogAlways(Format("SMTP: The mail from %s is refused on socket [%d]: its recipient ", sender.c_str(), m_sock) +
                  LoggableName(gone) + " is no longer taken from this computer.\n");
        return Reply("554 no such user here\r\n");
    }
    const MailResult result = ReceiveMail(*m_reader, read);
    if (result == MailResult::kBroken)
        return false;
    m_sender.clear();
    m_recipients.clear();
    m_state = State::kReady;
    if (result == MailResult::kAway)
        return RefuseForNow(CSMTPServer::kAwayReply);
    if (result == MailResult::kFailed)
        return RefuseForNow(DataFolderAway().empty() ? kLocalErrorReply : CSMTPServer::kAwayReply);
    if (result == MailResult::kTooLarge)
        return Reply("552 Message size exceeds fixed maximum message size\r\n");
    if (!Reply("250 Ok\r\n"))
        return false;
    CTransparent(&m_stop).Write();
    return true;
}

bool CSpawnSMTPThread::RefuseForNow(const std::string& reply)
{
    const bool more = CountRefusalForNow();
    if (!Reply(reply))
        return false;
    if (!more)
        LogAlways(
            Format("SMTP: %d refusals for now, closing connection on socket [%d]..\n", kMaxRefusalsForNow, m_sock));
    return more;
}

bool CSpawnSMTPThread::OnOther(const std::string& line)
{
    const std::string shown = LoggableCommand(line);
    switch (m_state) {
    case State::kGreeting:
        Log(Format("SMTP: (State=%d) Didn't get HELO on socket [%d], command=\"", StateNumber(), m_sock) +
            std::string(textutil::TrimRight(shown)) + "\"\n");
        return Reply("502 SMTP expecting HELO, try again\r\n");
    case State::kReady:
        Log(Format("SMTP: Sender command out of sequence on socket [%d].. Command: ", m_sock) + shown);
        return Reply("503 SMTP expecting MAIL FROM, try again\r\n");
    default:
        Log(Format("SMTP: Sender command out of sequence on socket [%d].. Command: ", m_sock) + shown);
        return Reply("503 SMTP expecting RCPT TO or DATA, try again\r\n");
    }
}

bool CSpawnSMTPThread::OnRcpt(const std::string& line)
{
    Log(Format("SMTP: (State=%d) on socket [%d] Got ", StateNumber(), m_sock) + LoggableCommand(line));

    // Exactly one address, in angle brackets; what follows the ">" may only
    // be parameters after a blank.
    const size_t lt = line.find('<', 8);
    const size_t gt = lt == std::string::npos ? std::string::npos : line.find('>', lt + 1);
    bool valid = gt != std::string::npos;
    CRFC822Address address;
    if (valid) {
        const std::string rest = line.substr(gt + 1);
        valid = rest.empty() || IsSpace(rest[0]);
    }
    if (valid) {
        const std::string inner(textutil::Trim(std::string_view(line).substr(lt + 1, gt - lt - 1)));
        CRFC822Parser parser;
        const std::vector<CRFC822Address>& found = parser.Parse(inner);
        valid = found.size() == 1 && found[0].address == inner && !found[0].local.empty() && !found[0].domain.empty();
        if (valid)
            address = found[0];
    }
    if (!valid) {
        Log(Format("SMTP: (State=%d) on socket [%d] bad recipient address\n", StateNumber(), m_sock));
        return Reply("501 Syntax error in parameters or arguments\r\n");
    }
    // The users, the mailboxes and the outbox are in the data folder: while
    // it is away (a stick pulled), who is a user here cannot be told and no
    // mail can be kept, so the sender is asked to try again later.
    if (const std::string away = DataFolderAway(); !away.empty()) {
        LogAlways(Format("SMTP: The recipient %s cannot be taken now on socket [%d]: ",
                         LoggableName("<" + address.address + ">").c_str(), m_sock) +
                  away + "; its sender may try again later.\n");
        return RefuseForNow(CSMTPServer::kAwayReply);
    }
    // A session that began while the folder was away knows no domain or
    // user of it: refusing from that would make the sender give the mail
    // up for good.
    if (m_config->readWhileAway && !ReadAgainAfterAway()) {
        LogAlways(Format("SMTP: The recipient %s cannot be taken now on socket [%d]: ",
                         LoggableName("<" + address.address + ">").c_str(), m_sock) +
                  "the settings of the data folder cannot be read again yet; its sender may try again later.\n");
        return RefuseForNow(CSMTPServer::kAwayReply);
    }

    // The settings and local names as they are now, read once for this
    // recipient: one deleted since the greeting is no longer this site's,
    // and a peer that may not relay sends nothing to it.
    const std::shared_ptr<const CMailConfig> read = StoresRead();
    if (read->MissedFilesThere()) {
        LogAlways(Format("SMTP: The recipient %s cannot be taken now on socket [%d]: ",
                         LoggableName("<" + address.address + ">").c_str(), m_sock) +
                  "the settings were read while the data folder went or came; its sender may try again later.\n");
        return RefuseForNow(CSMTPServer::kAwayReply);
    }
    std::string peer;
    const Relay relay = RelayNow(*read, peer);
    if (relay == Relay::kDenied) {
        Log(Format("SMTP: (State=%d) on socket [%d] not relaying for %s\n", StateNumber(), m_sock, peer.c_str()));
        return Reply("550 relay denied\r\n");
    }
    const std::shared_ptr<const CMailConfig> stores = StoresNow(read);
    if (const std::string refusal = AliasRefusal(*stores, address); !refusal.empty()) {
        LogAlways(Format("SMTP: The recipient %s is refused on socket [%d]: ",
                         LoggableName("<" + address.address + ">").c_str(), m_sock) +
                  refusal + ".\n");
        return Reply("550 no local mailbox for this alias\r\n");
    }
    // The right a local sender gives is judged by the stores as they read
    // now: while one cannot be read, the sender may be no local name any
    // more, and a recipient it alone would let through is refused for now.
    std::string unknown;
    if (IsLocal(*stores, address, unknown) || relay == Relay::kAny || IsLocalSender(*read, unknown)) {
        m_recipients.push_back({address.local, address.domain});
        m_state = State::kRecipients;
        return Reply("250 Ok\r\n");
    }
    if (!unknown.empty()) {
        // Not known to be no user here: a permanent refusal would make the
        // sender give the mail up.
        LogAlways(Format("SMTP: The recipient %s cannot be checked on socket [%d]: ",
                         LoggableName("<" + address.address + ">").c_str(), m_sock) +
                  unknown + "; its sender may try again later.\n");
        return RefuseForNow();
    }
    Log(Format("SMTP: (State=%d) on socket [%d] not relaying to ", StateNumber(), m_sock) + line.substr(lt));
    return Reply("550 no such user here\r\n");
}

bool CSpawnSMTPThread::ReadAgainAfterAway()
{
    auto again = std::make_unique<CSMTPConfig>(m_config->mail->iniPath);
    if (again->readWhileAway)
        return false;
    m_config = std::move(again);
    m_domain = fileutil::ToUtf8(m_config->domain);
    m_verbose = m_config->verbose;
    return true;
}

std::string CSpawnSMTPThread::NoLongerTaken(const std::shared_ptr<const CMailConfig>& read, std::string& unknown)
{
    std::string peer;
    const Relay relay = RelayNow(*read, peer);
    if (relay == Relay::kAny)
        return {};
    const std::shared_ptr<const CMailConfig> stores = StoresNow(read);
    // The sender as the stores read now, as on the recipients.
    std::string senderUnknown;
    if (relay == Relay::kByDomain && IsLocalSender(*read, senderUnknown))
        return {};
    for (const Recipient& r : m_recipients) {
        const CRFC822Address address{r.local + "@" + r.domain, r.local, r.domain};
        if (relay == Relay::kDenied)
            return "<" + address.address + ">";
        // One that cannot be checked now is for the delivery to judge.
        std::string recipientUnknown;
        if (IsLocal(*stores, address, recipientUnknown) || !recipientUnknown.empty())
            continue;
        // Taken for its sender alone, who may be no local name now.
        unknown = senderUnknown;
        return "<" + address.address + ">";
    }
    return {};
}

bool CSpawnSMTPThread::IsLocalSender(const CMailConfig& mail, std::string& unknown)
{
    CRFC822Parser parser;
    const std::vector<CRFC822Address>& found = parser.Parse(m_sender);
    return !found.empty() && IsLocal(mail, found[0], unknown);
}

std::shared_ptr<const CMailConfig> CSpawnSMTPThread::StoresRead() const
{
    return m_config->mail->IsFresh() ? m_config->mail : CMailConfig::Current(m_config->mail->iniPath);
}

std::shared_ptr<const CMailConfig> CSpawnSMTPThread::StoresNow(const std::shared_ptr<const CMailConfig>& read) const
{
    using Store = CMailConfig::Store;
    return read->CannotRead({Store::kUsers, Store::kSubAccounts, Store::kAliases, Store::kLists}).empty()
        ? read
        : m_config->mail;
}

bool CSpawnSMTPThread::IsLocal(const CMailConfig& mail, const CRFC822Address& address, std::string& unknown)
{
    if (address.local.empty())
        return false;
    using Store = CMailConfig::Store;
    const wxString cannotRead = mail.CannotRead({Store::kUsers, Store::kSubAccounts, Store::kAliases, Store::kLists});
    const wxString local = fileutil::FromUtf8(address.local);
    if (fileutil::FromUtf8(address.domain).CmpNoCase(m_config->domain) != 0) {
        // Aliases and lists too are names of the local domain only; a
        // domain that could not be read may be this one.
        if (!mail.unreadable.empty())
            unknown = fileutil::ToUtf8(mail.unreadable);
        return false;
    }

    using Kind = LocalRoute::Kind;
    const LocalRoute route = RouteLocal(mail, local);
    switch (route.kind) {
    case Kind::kOwn: return true;
    case Kind::kPrimary:
        // A sub-account of that name may be in a store that cannot be read.
        if (!cannotRead.empty())
            break;
        return true;
    case Kind::kAlias:
        Log(Format("SMTP: %s is an alias for %s..\n", address.local.c_str(), fileutil::ToUtf8(route.mailbox).c_str()));
        return true;
    case Kind::kList: Log(Format("SMTP: %s is a mailing list..\n", address.local.c_str())); return true;
    case Kind::kBadAlias: return false;
    case Kind::kNone: break;
    }
    if (!cannotRead.empty())
        unknown = fileutil::ToUtf8(cannotRead);
    return false;
}

std::string CSpawnSMTPThread::AliasRefusal(const CMailConfig& mail, const CRFC822Address& address) const
{
    if (address.local.empty() || fileutil::FromUtf8(address.domain).CmpNoCase(m_config->domain) != 0)
        return {};
    const LocalRoute route = RouteLocal(mail, fileutil::FromUtf8(address.local));
    if (route.kind != LocalRoute::Kind::kBadAlias)
        return {};
    return "the alias " + LoggableName(address.local) + " names " + LoggableName(fileutil::ToUtf8(route.mailbox)) +
        ", which is no local user or sub-account";
}

bool CSpawnSMTPThread::IsRelayAllowed(std::string& peer) { return IsRelayAllowed(*m_config->mail, peer); }

CSpawnSMTPThread::Relay CSpawnSMTPThread::RelayNow(const CMailConfig& read, std::string& peer)
{
    // The settings as they are now: a right withdrawn since the greeting
    // ends for this connection too. While "Pelmo.Ini" cannot be read now,
    // the session's own settings serve.
    const CMailConfig& mail = read.unreadable.empty() ? read : *m_config->mail;
    if (mail.relay == 0)
        return Relay::kByDomain;
    return IsRelayAllowed(mail, peer) ? Relay::kAny : Relay::kDenied;
}

bool CSpawnSMTPThread::IsRelayAllowed(const CMailConfig& mail, std::string& peer)
{
    peer = PeerAddress(m_sock);
    if (peer == "127.0.0.1")
        return true;
    const std::string net = fileutil::ToUtf8(mail.relayNetAddr);
    if (net.empty() || net == "0.0.0.0")
        return false;
    // Any other text would read as zeros, which match every address: it
    // admits this computer only, as an empty one does.
    const std::optional<std::array<int, 4>> wanted = DottedNumber(net);
    if (!wanted) {
        LogAlways("SMTP: RelayNetAddr " + LoggableName("\"" + net + "\"") +
                  " is no dotted network address such as 192.168.1.0; only this computer may relay.\n");
        return false;
    }
    const std::optional<std::array<int, 4>> peerParts = DottedNumber(peer);
    if (!peerParts)
        return false;
    const std::array<int, 4>& want = *wanted;
    const std::array<int, 4>& have = *peerParts;
    // The zero network, however its digits are written, is no network:
    // this computer only, as "0.0.0.0" is.
    if (want == std::array<int, 4>{})
        return false;
    bool significant = false;
    for (int i = 3; i >= 0; --i) {
        if (!significant && want[i] == 0)
            continue;
        significant = true;
        if (want[i] != have[i])
            return false;
    }
    return true;
}

namespace {

// The mail folders as one mail is placed in them: the folder of the mail
// path, opened once when the mail begins through the very data folder
// looked at, and every path below it reached through that folder. A disk
// pulled meanwhile and put back, or its empty mount point put in its
// place, then neither gets part of the mail nor keeps a copy that was
// taken back: each step lands in the folder the others did.
class MailRoot {
public:
    explicit MailRoot(const std::string& mailPath) : m_real(mailPath)
    {
        while (m_real.size() > 1 && m_real.back() == '/')
            m_real.pop_back();
        if (m_real.empty())
            return;
        // Through the data folder as a path below it, "." in it when it is
        // the data folder itself: the very folder looked at, never one put
        // under its name just after the look.
        m_fd = OpenWithDataFolder(m_real + "/.", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, m_away);
        m_real += '/';
        if (m_fd < 0)
            return; // named by the step that uses it
        m_via = "/proc/self/fd/" + std::to_string(m_fd) + "/";
        struct stat st {};
        if (::stat(m_via.c_str(), &st) != 0) {
            // No way through the descriptor here: the paths serve.
            ::close(m_fd);
            m_fd = -1;
            m_via.clear();
        }
    }
    ~MailRoot()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MailRoot(const MailRoot&) = delete;
    MailRoot& operator=(const MailRoot&) = delete;

    // Why the data folder was away when it was looked at; "" when it was there.
    const std::string& Away() const { return m_away; }
    // `path` reached through the folder looked at.
    std::string Via(const std::string& path) const
    {
        if (m_via.empty() || !path.starts_with(m_real))
            return path;
        return m_via + path.substr(m_real.size());
    }
    // A text naming such paths, with the paths the user knows.
    std::string Shown(std::string text) const
    {
        if (m_via.empty())
            return text;
        for (size_t at = text.find(m_via); at != std::string::npos; at = text.find(m_via, at + m_real.size()))
            text.replace(at, m_via.size(), m_real);
        return text;
    }

private:
    std::string m_real; // the mail path, ending with a separator
    std::string m_via;  // the same folder through its descriptor ("" for none)
    std::string m_away;
    int m_fd = -1;
};

// Lets go of the hold on a mail written aside (fileutil::CreateExclusiveHeld)
// when the writing ends, whichever way: after its file is placed or removed.
class Held {
public:
    explicit Held(int& fd) : m_fd(fd) {}
    ~Held()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    int& m_fd;
};

} // namespace

CSpawnSMTPThread::MailResult CSpawnSMTPThread::ReceiveMail(CLineReader& reader,
                                                           const std::shared_ptr<const CMailConfig>& read)
{
    const std::string helo = m_helo;
    // The text goes straight into a temporary file of its first
    // destination (the first local mailbox, else the outbox) and gets its
    // name there only once it is complete and synced; the other
    // destinations are made from that file before the reply.
    const MailRoot root(fileutil::ToUtf8(m_config->mailPath));
    if (!root.Away().empty()) {
        LogAlways(Format("SMTP: The mail from %s cannot be taken now on socket [%d]: ",
                         SenderAddress(m_sender).c_str(), m_sock) +
                  root.Away() + "; its sender may try again later.\n");
        return MailResult::kAway;
    }
    Destinations destinations;
    std::string unusable;
    if (!PlanDelivery(destinations, unusable, read)) {
        Log(Format("SMTP: failed to write mail from %s into %s on socket [%d]\n", helo.c_str(),
                   fileutil::ToUtf8(m_config->mailPath).c_str(), m_sock));
        LogNotTaken(unusable);
        return MailResult::kFailed;
    }
    for (Mailbox& mailbox : destinations.mailboxes)
        mailbox.folder = root.Via(mailbox.folder);
    destinations.outbox = root.Via(fileutil::ToUtf8(m_config->outboxPath));
    const bool toOutbox = destinations.mailboxes.empty();
    const std::string folder = toOutbox ? destinations.outbox : destinations.mailboxes.front().folder;
    std::string temp;
    int fd = -1;
    // The file is held until it is placed or removed (a kill lets go of
    // it): a sweep removes only what no writer holds.
    int hold = -1;
    const Held held(hold);
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        temp = NewMailName(folder) + ".In";
        fd = fileutil::CreateExclusiveHeld(temp, 0600, hold);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        Log(Format("SMTP: failed to write mail from %s into %s on socket [%d]\n", helo.c_str(),
                   root.Shown(temp).c_str(), m_sock));
        LogNotTaken(root.Shown(CannotUse(destinations, folder, error)));
        return MailResult::kFailed;
    }

    if (!Reply("354 Start mail input, end with <CRLF>.<CRLF>\r\n")) {
        ::close(fd);
        ::unlink(temp.c_str());
        return MailResult::kBroken;
    }

    const uint64_t bound = CSMTPServer::MaxMailBytes();
    // The text as stored is never larger than as sent: a file that would
    // pass the bound holds a mail that is refused.
    MailWriter writer(fd, toOutbox ? destinations.forwardPath : std::string(), toOutbox, bound);
    DataParser parser(writer);
    std::string chunk;
    while (!parser.Done()) {
        if (reader.ReadRaw(chunk) != CLineReader::kLine) {
            LogAlways(Format("SMTP: Error getting mail from %s on socket [%d]..\n", helo.c_str(), m_sock));
            if (fd >= 0)
                ::close(fd);
            ::unlink(temp.c_str());
            return MailResult::kBroken;
        }
        const size_t used = parser.Feed(chunk.data(), chunk.size());
        if (used < chunk.size())
            reader.Unread(std::string_view(chunk).substr(used));
        if (fd >= 0 && parser.WireBytes() > bound) {
            // Too large as sent: what was written goes now; the rest of the
            // text is read to its end and counted only.
            writer.Discard();
            ::close(fd);
            fd = -1;
            ::unlink(temp.c_str());
        }
    }
    if (fd < 0) {
        LogAlways(Format("SMTP: The mail from %s is refused on socket [%d]: its %llu bytes as sent are above the %llu "
                         "bytes a mail may have; nothing of it is kept.\n",
                         SenderAddress(m_sender).c_str(), m_sock, static_cast<unsigned long long>(parser.WireBytes()),
                         static_cast<unsigned long long>(bound)));
        return MailResult::kTooLarge;
    }
    Log(Format("SMTP: Got mail OK from %s on socket [%d]..\n", helo.c_str(), m_sock));

    m_error = writer.Flush() ? 0 : writer.Error();
    bool ok = m_error == 0;
    if (ok && ::fsync(fd) != 0)
        ok = Failed();
    if (::close(fd) != 0 && ok)
        ok = Failed();
    std::vector<std::string> published;
    std::string first, failedFile = temp;
    if (ok && Publish(temp, first)) {
        published.push_back(first);
        ok = Distribute(destinations, first, published, failedFile);
    } else {
        ok = false;
    }
    if (!ok) {
        const int error = m_error;
        // The client is told that the mail was not taken: take back the
        // files already made, so that a second attempt gives no duplicate.
        ::unlink(temp.c_str());
        for (const std::string& file : published)
            ::unlink(file.c_str());
        Log(Format("SMTP: failed to write mail from %s into %s on socket [%d]\n", helo.c_str(),
                   root.Shown(failedFile).c_str(), m_sock));
        LogNotTaken(root.Shown(
            CannotUse(destinations, failedFile.substr(0, failedFile.size() - BaseName(failedFile).size()), error)));
        return MailResult::kFailed;
    }
    return MailResult::kStored;
}

bool CSpawnSMTPThread::Failed()
{
    m_error = errno;
    m_namingFailed = false;
    return false;
}

bool CSpawnSMTPThread::NamingFailed()
{
    m_error = errno;
    m_namingFailed = true;
    return false;
}

std::string CSpawnSMTPThread::CannotUse(const Destinations& destinations, const std::string& folder, int error) const
{
    const auto same = [](std::string_view a, std::string_view b) {
        while (a.ends_with('/'))
            a.remove_suffix(1);
        while (b.ends_with('/'))
            b.remove_suffix(1);
        return a == b;
    };
    std::string owner = "The outbox";
    for (const Mailbox& mailbox : destinations.mailboxes)
        if (same(mailbox.folder, folder)) {
            owner = "The mailbox folder of " + mailbox.name;
            break;
        }
    return owner + " cannot be used: " + FolderFailure(folder, error, m_namingFailed);
}

void CSpawnSMTPThread::LogNotTaken(const std::string& why)
{
    LogAlways("SMTP: " + why + "\n");
    LogAlways(Format("SMTP: The mail from %s is not taken on socket [%d]; its sender keeps it.\n",
                     SenderAddress(m_sender).c_str(), m_sock));
}

bool CSpawnSMTPThread::PlanDelivery(Destinations& destinations, std::string& unusable,
                                    const std::shared_ptr<const CMailConfig>& read)
{
    const std::string localDomain = Lower(fileutil::ToUtf8(m_config->domain));

    // Remote recipients, each once, in the order they were given; local
    // names in order, repeats included.
    std::vector<std::pair<std::string, std::string>> remote;
    std::vector<std::string> localNames;
    for (const Recipient& r : m_recipients) {
        std::pair<std::string, std::string> key{Lower(r.local), Lower(r.domain)};
        if (std::find(remote.begin(), remote.end(), key) == remote.end())
            remote.push_back(key);
        if (key.second == localDomain)
            localNames.push_back(key.first);
    }

    // The configuration as the recipients were judged at the text, not as
    // the session began: a sub-account (or user, or alias) deleted or
    // renamed meanwhile gets no folder made anew; its mail goes where a
    // session that starts now sends it. A store that cannot be read now
    // tells nothing new: the session's own configuration serves.
    using Store = CMailConfig::Store;
    const std::shared_ptr<const CMailConfig> now = StoresNow(read);
    const CMailConfig& mail = *now;
    if (mail.mailPath.empty() && !localNames.empty()) {
        unusable = "No mailbox folder can be used: no data folder is set";
        return false;
    }
    using Kind = LocalRoute::Kind;
    const wxString cannotRead = mail.CannotRead({Store::kUsers, Store::kSubAccounts, Store::kAliases});
    for (const std::string& name : localNames) {
        const LocalRoute route = RouteLocal(mail, fileutil::FromUtf8(name));
        if (route.kind != Kind::kOwn && !cannotRead.empty()) {
            // Its own mailbox, an alias or its primary user: which cannot
            // be told while a file that says it cannot be read.
            unusable = "Where the mail for " + LoggableName(name) + "@" + localDomain +
                " goes cannot be told: " + fileutil::ToUtf8(cannotRead);
            return false;
        }
        if (route.kind == Kind::kBadAlias) {
            unusable = "The alias " + LoggableName(name) + " names " + LoggableName(fileutil::ToUtf8(route.mailbox)) +
                ", which is no local user or sub-account";
            return false;
        }
        if (route.kind == Kind::kNone || route.kind == Kind::kList)
            continue; // stays for the provider's server
        const wxString target = MailboxFolderName(route.mailbox);
        wxString why;
        const std::string folder = fileutil::ToUtf8(MailboxFolder(mail.mailPath, target, &why));
        if (folder.empty()) {
            unusable = "The mailbox folder of " + fileutil::ToUtf8(target) + " cannot be used: " + fileutil::ToUtf8(why);
            return false;
        }
        // Names that reach one mailbox (an alias and its target, a user
        // and a sub-address) give it one file.
        if (std::none_of(destinations.mailboxes.begin(), destinations.mailboxes.end(),
                         [&](const Mailbox& m) { return m.folder == folder; }))
            destinations.mailboxes.push_back({fileutil::ToUtf8(target), folder});
        remote.erase(std::remove(remote.begin(), remote.end(), std::make_pair(name, localDomain)), remote.end());
    }
    if (!remote.empty())
        destinations.forwardPath = MakeForwardPathLine(remote);
    return !destinations.mailboxes.empty() || !destinations.forwardPath.empty();
}

bool CSpawnSMTPThread::Distribute(const Destinations& destinations, const std::string& first,
                                  std::vector<std::string>& published, std::string& failedFile)
{
    const std::string base = BaseName(first);
    // Further mailboxes get a link to the first file, which is already
    // synced (a copy where the file system takes no link); only the folder
    // needs a sync for the new name.
    for (size_t i = 1; i < destinations.mailboxes.size(); ++i) {
        const std::string& folder = destinations.mailboxes[i].folder;
        std::string target = fileutil::JoinPath(folder, base);
        bool linked = false;
        for (int attempt = 0; attempt < 64 && !linked; ++attempt) {
            if (attempt > 0)
                target = NewMailName(folder);
            if (fileutil::LinkExclusive(first, target))
                linked = true;
            else if (errno != EEXIST)
                break;
        }
        if (linked) {
            published.push_back(target);
            if (fileutil::SyncFolderOf(target))
                continue;
            Failed();
        } else if (PublishCopy(first, folder, std::string(), false, target)) {
            published.push_back(target);
            continue;
        }
        failedFile = target;
        return false;
    }

    if (destinations.mailboxes.empty() || destinations.forwardPath.empty())
        return true; // the first file was the outbox file, or no outbox file is needed
    std::string outboxFile;
    if (PublishCopy(first, destinations.outbox, destinations.forwardPath, true, outboxFile)) {
        published.push_back(outboxFile);
        return true;
    }
    failedFile = outboxFile;
    return false;
}

std::string CSpawnSMTPThread::NewMailName(const std::string& folder)
{
    return fileutil::ToUtf8(MakeMailFileName(fileutil::FromUtf8(folder), m_sock));
}

bool CSpawnSMTPThread::Publish(const std::string& temp, std::string& final)
{
    // The temporary name is the final one followed by ".In"; a file that
    // took that name meanwhile makes it pick the next.
    final = temp.substr(0, temp.size() - 3);
    const std::string folder = final.substr(0, final.size() - BaseName(final).size());
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (attempt > 0)
            final = NewMailName(folder);
        if (fileutil::PublishExclusive(temp, final)) {
            // The file itself was synced before it got its name.
            if (fileutil::SyncFolderOf(final))
                return true;
            Failed();
            ::unlink(final.c_str());
            return false;
        }
        if (errno != EEXIST)
            return NamingFailed();
    }
    m_error = EEXIST;
    return false;
}

namespace {

// Copies the mail file `in` to `out` after `head`; with `dropForwardPath`,
// a first line that is itself a Forward-Path line is left out. False when
// a read or a write fails.
bool CopyMailText(int in, int out, const std::string& head, bool dropForwardPath)
{
    if (!fileutil::WriteAll(out, head))
        return false;
    bool firstLine = dropForwardPath, skipping = false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        const char* data = buffer;
        size_t size = static_cast<size_t>(n);
        if (firstLine) {
            firstLine = false;
            skipping = StartsNoCase(std::string_view(data, size), "Forward-Path:");
        }
        if (skipping) {
            const void* lf = std::memchr(data, '\n', size);
            if (!lf)
                continue;
            const size_t used = static_cast<const char*>(lf) - data + 1;
            data += used;
            size -= used;
            skipping = false;
        }
        if (!fileutil::WriteAll(out, std::string_view(data, size)))
            return false;
    }
}

} // namespace

bool CSpawnSMTPThread::PublishCopy(const std::string& source, const std::string& folder, const std::string& head,
                                   bool dropForwardPath, std::string& final)
{
    // The copy is written whole and synced under a temporary name (its
    // first choice of name followed by ".In", or a fresh one), then given
    // the first free name, never replacing a file.
    const std::string first = fileutil::JoinPath(folder, BaseName(source));
    final = first;
    std::string temp = first + ".In";
    int hold = -1;
    const Held held(hold);
    int out = fileutil::CreateExclusiveHeld(temp, 0600, hold);
    for (int attempt = 1; out < 0 && errno == EEXIST && attempt < 64; ++attempt) {
        temp = NewMailName(folder) + ".In";
        out = fileutil::CreateExclusiveHeld(temp, 0600, hold);
    }
    if (out < 0)
        return Failed();
    bool ok = true;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || !CopyMailText(in, out, head, dropForwardPath))
        ok = Failed();
    if (in >= 0)
        ::close(in);
    if (ok && ::fsync(out) != 0)
        ok = Failed();
    if (::close(out) != 0 && ok)
        ok = Failed();
    std::string published;
    if (ok) {
        published = fileutil::PublishFirstFree(
            temp, [&](int attempt) { return attempt == 0 ? first : NewMailName(folder); }, 64);
        if (published.empty())
            ok = NamingFailed();
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    final = published;
    // The file itself was synced before it got its name.
    if (fileutil::SyncFolderOf(final))
        return true;
    Failed();
    ::unlink(final.c_str());
    return false;
}
