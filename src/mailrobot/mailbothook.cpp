// The control-header scan of received mail: large-message notices, settings
// snapshot commands and tracking reports sent by the provider's robot.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#include <wx/log.h>

#include "base/fileutil.h"
#include "mailrobot/mailbot.h"
#include "mailrobot/trackreport.h"
#include "mailservice/rfc822parser.h"
#include "platform/deployment.h"
#include "settings/registry.h"

namespace {

// A header line longer than this is cut there and the rest of it dropped.
constexpr std::size_t kMaxHeaderLine = 8192;
// The header is read up to this many bytes; what follows counts as body.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;

const std::string kBigMail = "X-BigMail: ";
const std::string kSnapshotImport = "X-Snapshot: snapshot";
const std::string kSnapshotSupport = "X-Snapshot: support";
const std::string kSnapshotServer = "X-Snapshot: server";
const std::string kPosReport = "X-Pos: report";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Reads the header lines of a mail file: a line ends at LF, CR LF or a lone
// CR and the line end is not part of it. Reading stops at the first empty
// line, at the end of the file (a last line without a line end is not part
// of the header) or when the header grows beyond its bound.
std::vector<std::string> ReadHeaderLines(std::FILE* f)
{
    std::vector<std::string> lines;
    std::size_t total = 0;
    std::string line;
    for (;;) {
        int c = std::fgetc(f);
        if (c == EOF)
            break;
        if (++total > kMaxHeaderBytes)
            break;
        if (c == '\r' || c == '\n') {
            if (c == '\r') {
                int next = std::fgetc(f);
                if (next != '\n' && next != EOF)
                    std::ungetc(next, f);
            }
            if (line.empty())
                break;
            lines.push_back(std::move(line));
            line.clear();
            continue;
        }
        if (line.size() < kMaxHeaderLine)
            line.push_back(static_cast<char>(c));
    }
    return lines;
}

// Mail texts are bytes: UTF-8 when they are valid UTF-8, else Latin-1.
wxString MailText(const std::string& bytes)
{
    wxString text = fileutil::FromUtf8(bytes);
    if (text.empty() && !bytes.empty())
        text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    return text;
}

// The value of the header's From field, its folded lines joined; nothing
// when the header has no From field or more than one.
std::optional<std::string> FromValue(const std::vector<std::string>& lines)
{
    std::optional<std::string> value;
    bool inFrom = false;
    for (const std::string& line : lines) {
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (inFrom)
                *value += line;
            continue;
        }
        inFrom = line.size() >= 5 && MailText(line.substr(0, 5)).IsSameAs("From:", false);
        if (inFrom) {
            if (value)
                return std::nullopt;
            value = line.substr(5);
        }
    }
    return value;
}

// Parses the value of an "X-BigMail: " line (the line without its name):
// id, To, From, Size and Date before the first ";" each, the Subject the
// rest. When no ";" is left a field is the whole rest (and so are the
// fields after it). Nothing is trimmed.
BigMailEntry ParseBigMail(std::string rest)
{
    std::string fields[5];
    for (std::string& field : fields) {
        std::size_t semi = rest.find(';');
        if (semi == std::string::npos) {
            field = rest;
        } else {
            field = rest.substr(0, semi);
            rest.erase(0, semi + 1);
        }
    }
    const std::string& id = fields[0];
    // The piece of the id between its first and last "-", read from the
    // fifth character on.
    std::string idPart;
    if (id.size() > 4) {
        std::size_t first = id.find('-');
        std::size_t last = id.rfind('-');
        if (first != std::string::npos && last != first)
            idPart = id.substr(4, last - first - 1);
        else
            idPart = id.substr(4);
    }

    BigMailEntry entry;
    const std::time_t now = CMailBot::Now();
    if (now != static_cast<std::time_t>(-1))
        entry.SetArrival(now);
    entry.m_id = MailText(id);
    entry.m_idPart = MailText(idPart);
    entry.m_to = MailText(fields[1]);
    entry.m_from = MailText(fields[2]);
    entry.m_size = MailText(fields[3]);
    entry.m_date = MailText(fields[4]);
    entry.m_subject = MailText(rest);
    return entry;
}

} // namespace

bool CMailBot::IsControlSender(const std::string& fromValue) { return ControlMailbox(fromValue).has_value(); }

std::optional<wxString> CMailBot::ControlMailbox(const std::string& fromValue)
{
    CRFC822Parser parser;
    // The whole field must be that one address: "mailbot@... <eve@...>"
    // is read by mail programs as eve's.
    const auto& addresses = parser.Parse(fromValue);
    if (addresses.size() != 1 || !parser.Complete())
        return std::nullopt;
    const wxString local = MailText(addresses[0].local).Lower();
    const wxString domain = MailText(addresses[0].domain);
    if (local != "mailbot" && local != "support")
        return std::nullopt;
    CRegistry& reg = GetRegistry();
    const wxString satDomain = reg.CopyOf(reg.domain);
    if ((!satDomain.empty() && domain.IsSameAs(satDomain, false)) || domain.IsSameAs(deploy::kMakerDomain, false))
        return local;
    return std::nullopt;
}

namespace {

// What the header of a received message asks of the robot, decided in full
// before anything is done: the large-message notices up to the first
// command, and that command ("" when there is none), from which of the
// provider's mailboxes.
struct ControlMail {
    std::vector<BigMailEntry> notices;
    // Notices whose id is no id of the server's: not listed.
    int refusedNotices = 0;
    std::string command;
    wxString mailbox; // "mailbot" or "support"
    int result = CMailBot::kDeliverToAll;

    bool IsControl() const { return !notices.empty() || !command.empty(); }
};

ControlMail ReadControlMail(const wxString& file)
{
    ControlMail mail;
    std::vector<std::string> lines;
    {
        const fileutil::UniqueFile f = fileutil::OpenFile(fileutil::ToUtf8(file), "rb");
        if (!f)
            return mail;
        lines = ReadHeaderLines(f.get());
    }

    // Control mail is taken only from the provider's robot and support
    // mailboxes; anyone else's is ordinary mail.
    const auto from = FromValue(lines);
    const std::optional<wxString> mailbox = from ? CMailBot::ControlMailbox(*from) : std::nullopt;
    if (!mailbox)
        return mail;
    mail.mailbox = *mailbox;

    for (const std::string& line : lines) {
        if (StartsWith(line, kBigMail)) {
            BigMailEntry notice = ParseBigMail(line.substr(kBigMail.size()));
            // A request about the message carries its id as its subject:
            // only the server's form of an id is listed.
            if (!CMailBot::IsBigMailId(notice.m_id)) {
                ++mail.refusedNotices;
                continue;
            }
            mail.notices.push_back(std::move(notice));
            CRegistry& reg = GetRegistry();
            mail.result = reg.CopyOf(reg.bigmailnotifyenum);
        } else if (StartsWith(line, kSnapshotImport) || StartsWith(line, kSnapshotSupport) ||
                   StartsWith(line, kSnapshotServer)) {
            mail.command = line;
            mail.result = CMailBot::kConsumed;
            break;
        } else if (StartsWith(line, kPosReport)) {
            mail.command = line;
            mail.result = CMailBot::kDeliverToAll;
            break;
        }
    }
    return mail;
}

} // namespace

int CMailBot::BigMailHook(const wxString& file)
{
    const ControlMail mail = ReadControlMail(file);
    m_bigMailArray.insert(m_bigMailArray.end(), mail.notices.begin(), mail.notices.end());
    std::optional<int> verdict;
    if (!mail.command.empty())
        verdict = RunCommand(mail.command, file, mail.mailbox);
    return verdict.value_or(mail.result);
}

std::optional<int> CMailBot::RunCommand(const std::string& command, const wxString& file, const wxString& senderMailbox,
                                        const LineSink& say, const wxString& shown)
{
    const wxString mailName = shown.empty() ? file : shown;
    if (StartsWith(command, kSnapshotImport)) {
        return ImportAttachedSnapshot(file, senderMailbox);
    } else if (StartsWith(command, kSnapshotSupport)) {
        UploadAskedByMail(Mailbox::kSupport, mailName, say);
    } else if (StartsWith(command, kSnapshotServer)) {
        UploadAskedByMail(Mailbox::kRobot, mailName, say);
    } else {
        CTrackReport report;
        wxString refusal;
        if (!report.Decode(file)) {
            wxLogMessage("Unable to decode and display tracking report.");
        } else if (CTrackReport::RunTrack() != 0 && !(refusal = report.Refusal()).empty()) {
            // The mail is delivered as any other: it stays in the mailbox.
            const wxString line = wxString::Format(
                "The tracking report in %s is not opened: %s. The mail goes to the mailbox as ordinary mail.",
                mailName, refusal);
            if (say)
                say(line);
            else
                wxLogMessage("%s", line);
        } else {
            // Opened once the list is unlocked (RunPendingLaunch).
            m_pendingLaunch = [] {
                CTrackReport shown;
                return shown.LaunchIfEnabled();
            };
        }
    }
    return std::nullopt;
}

void CMailBot::RunPendingLaunch()
{
    auto launch = std::move(m_pendingLaunch);
    m_pendingLaunch = nullptr;
    if (launch && !launch())
        wxLogMessage("Unable to launch tracking report.");
}

std::optional<int> CMailBot::ScanReceivedMail(const wxString& file, const ReceivedNotes& notes, wxString* why)
{
    const bool locked = LockList();
    ExpireList();
    ControlMail mail = ReadControlMail(file);
    if (mail.refusedNotices > 0) {
        const wxString line = wxString::Format(
            "%s holds a large-message notice whose id is not one the server gives: it is not listed.%s",
            notes.mailName.empty() ? file : notes.mailName,
            mail.IsControl() ? "" : " The mail goes to the mailbox as ordinary mail.");
        if (notes.said)
            notes.said(line);
        else
            wxLogMessage("%s", line);
    }
    if (!mail.notices.empty()) {
        // The notices are in the saved list before the caller notes that
        // the robot has seen the message. A handling broken off after the
        // save lists them again with the time they had then, so the list
        // keeps each once.
        const std::time_t arrival = notes.listedAt ? *notes.listedAt : Now();
        if (!notes.listedAt && notes.listing)
            notes.listing(arrival);
        std::vector<BigMailEntry> fresh;
        for (BigMailEntry& entry : mail.notices) {
            entry.m_time = BigMailEntry::kNoDate;
            if (arrival != static_cast<std::time_t>(-1))
                entry.SetArrival(arrival);
            if (!notes.listedAt ||
                std::find(m_bigMailArray.begin(), m_bigMailArray.end(), entry) == m_bigMailArray.end())
                fresh.push_back(entry);
        }
        m_bigMailArray.insert(m_bigMailArray.end(), fresh.begin(), fresh.end());
    }
    errno = 0;
    std::optional<int> result = mail.result;
    if (!SaveList() && !mail.notices.empty()) {
        // Not decided: the message waits, and its notices with it.
        if (why)
            *why = errno != 0 ? fileutil::FromUtf8(std::error_code(errno, std::generic_category()).message())
                              : wxString("it could not be written");
        result.reset();
    } else if (mail.IsControl()) {
        // A snapshot is judged before the verdict is noted: one that is not
        // imported leaves the mail for the mailbox. Only the answer to one
        // of the owner's own requests is taken: anyone can write the
        // robot's sender line.
        std::optional<ReceivedSnapshot> snapshot;
        std::optional<snapshotrequests::Request> answered;
        if (StartsWith(mail.command, kSnapshotImport)) {
            answered = snapshotrequests::AnsweredBy(mail.mailbox, snapshotrequests::Read(notes.said));
            snapshot = answered ? TakeAttachedSnapshot(file, notes.said, notes.mailName)
                                : UnaskedSnapshot(file, notes.said, notes.mailName);
            if (answered)
                snapshot->keepAs = KeptSnapshotFile(*answered);
            result = mail.result = snapshot->Verdict();
        }
        // A snapshot is imported before its verdict is noted: a handling
        // broken off in between takes it and imports the same settings
        // again, where one broken off after a verdict noted first would
        // leave a good snapshot neither imported nor in the mailbox.
        const bool imported = snapshot && ImportTakenSnapshot(*snapshot, notes.said);
        if (notes.decided)
            notes.decided(mail.result);
        // The request is forgotten once the verdict is noted, so that a
        // handling broken off before still finds it answered by this mail;
        // an answer that could not be taken leaves it waiting.
        if (imported)
            ForgetAnswered(answered, notes.said);
        if (!snapshot && !mail.command.empty())
            RunCommand(mail.command, file, mail.mailbox, notes.said, notes.mailName);
    }
    if (locked) {
        UnlockList();
        RunPendingLaunch();
    }
    return result;
}
