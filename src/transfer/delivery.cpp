#include "transfer/delivery.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/fileutil.h"
#include "base/md5.h"
#include "base/textutil.h"
#include "mailrobot/attachmentdecoder.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailrobot/mailbot.h"
#include "mailservice/datafolders.h"
#include "mailservice/mailfile.h"
#include "mailservice/rfc822parser.h"
#include "platform/appcontext.h"
#include "transfer/localname.h"
#include "transfer/refused.h"
#include "transfer/usagelog.h"

namespace fs = std::filesystem;
using fileutil::FromUtf8;
using fileutil::ToUtf8;

namespace {

// ---------------------------------------------------------------------------
// Reading the message

// What of a header line, and of the recipient texts, is held: far more than
// any real header needs, while a message that is one line of any length
// costs no more than this.
constexpr size_t kHeldHeaderText = 1 << 20;

// Reads a message once, in pieces of a fixed size, and hashes it as it goes
// for its key: the MD5 of its lines, each ended by "\n" (a CR before a line
// end dropped, a last line without an end given one). Two messages that
// differ anywhere (a sender, a Received line) are two messages, and no two
// ways of cutting the same text into lines give the same key. Stored keys
// (the delivery records) were made this way: it must never change.
class MessageReader {
public:
    explicit MessageReader(std::FILE* in) : m_in(in), m_buffer(kPiece) {}

    // The next line without its end (and without a CR before it), of which
    // at most `keep` bytes are held; `cut` tells whether more was dropped.
    // False at the end of the message.
    bool NextLine(std::string& line, size_t keep, bool& cut)
    {
        line.clear();
        cut = false;
        bool any = false, endsInCR = false;
        for (;;) {
            if (m_pos == m_len && !Fill())
                break; // a last line without an end, or none
            const char* begin = m_buffer.data() + m_pos;
            const char* end = m_buffer.data() + m_len;
            const char* lf = static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(end - begin)));
            const char* stop = lf ? lf : end;
            const size_t length = static_cast<size_t>(stop - begin);
            const size_t room = keep - std::min(keep, line.size());
            line.append(begin, std::min(length, room));
            cut = cut || length > room;
            if (length > 0)
                endsInCR = stop[-1] == '\r';
            any = true;
            m_pos = static_cast<size_t>(stop - m_buffer.data()) + (lf ? 1 : 0);
            if (lf)
                break;
        }
        if (endsInCR && !cut)
            line.pop_back();
        return any;
    }

    // Reads the rest of the message; its key.
    std::string Key()
    {
        while (Fill()) {}
        if (m_open)
            m_md5.Update("\n", 1); // a CR pending before the end is dropped
        m_md5.Final();
        return ToUtf8(m_md5.GetHexDigest());
    }

    bool Failed() const { return std::ferror(m_in) != 0; }

private:
    static constexpr size_t kPiece = 64 * 1024;

    // The next piece of the file into the buffer, hashed on the way.
    bool Fill()
    {
        m_pos = m_len = 0;
        m_len = std::fread(m_buffer.data(), 1, m_buffer.size(), m_in);
        Hash(m_buffer.data(), m_len);
        return m_len > 0;
    }

    // Every byte as it stands, except a CR right before a line feed; a CR
    // at the end of a piece waits for the next byte.
    void Hash(const char* p, size_t n)
    {
        const char* end = p + n;
        while (p < end) {
            if (m_cr) {
                if (*p != '\n')
                    m_md5.Update("\r", 1);
                m_cr = false;
            }
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
            const char* stop = cr ? cr : end;
            if (stop > p) {
                m_md5.Update(p, static_cast<std::uint32_t>(stop - p));
                m_open = stop[-1] != '\n';
            }
            if (!cr)
                break;
            m_cr = m_open = true;
            p = cr + 1;
        }
    }

    std::FILE* m_in;
    std::vector<char> m_buffer;
    size_t m_pos = 0, m_len = 0;
    CMD5 m_md5;
    bool m_cr = false;   // a CR waits: dropped when a line feed follows
    bool m_open = false; // the last line hashed has no end yet
};

// A text made of header lines, held up to kHeldHeaderText bytes. Once that
// is passed it ends at its last ",", so that no address cut in two counts.
class HeldText {
public:
    void Append(std::string_view more, bool moreWasCut = false)
    {
        if (m_full)
            return;
        const size_t room = kHeldHeaderText - std::min(kHeldHeaderText, m_text.size());
        m_text.append(more.substr(0, room));
        if (more.size() > room || moreWasCut) {
            m_full = true;
            const size_t comma = m_text.rfind(',');
            m_text.resize(comma == std::string::npos ? 0 : comma);
        }
    }
    std::string Take() { return std::move(m_text); }

private:
    std::string m_text;
    bool m_full = false;
};

// The header texts that name the recipients.
struct HeaderTexts {
    std::string deliveredTo; // the last Delivered-To, in lower case
    std::string recipients;  // the To and Cc lines in lower case, joined by ","
};

bool IsFolded(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// Every "to:", then every "cc:", taken out until none is left (taking one
// out may join the letters around it into another), in one pass for each.
std::string WithoutFieldNames(std::string line)
{
    for (const std::string_view word : {"to:", "cc:"}) {
        std::string kept;
        kept.reserve(line.size());
        for (const char c : line) {
            kept += c;
            if (kept.size() >= word.size() && std::string_view(kept).substr(kept.size() - word.size()) == word)
                kept.resize(kept.size() - word.size());
        }
        line = std::move(kept);
    }
    return line;
}

// Reads the header up to the empty line that ends it.
HeaderTexts ReadHeader(MessageReader& in)
{
    HeaderTexts h;
    HeldText recipients;
    std::string line;
    bool cut = false;
    auto next = [&] { return in.NextLine(line, kHeldHeaderText, cut); };
    bool have = next();
    while (have && !line.empty()) {
        const std::string lower = textutil::Lower(line);
        if (lower.starts_with("delivered-to: ")) {
            HeldText to;
            to.Append(std::string_view(lower).substr(14), cut);
            h.deliveredTo = to.Take();
        } else if (lower.starts_with("to: ") || lower.starts_with("cc: ")) {
            recipients.Append(WithoutFieldNames(lower), cut);
            while ((have = next()) && IsFolded(line))
                recipients.Append(textutil::Lower(line), cut);
            recipients.Append(",");
            continue;
        }
        have = next();
    }
    h.recipients = recipients.Take();
    if (!h.recipients.empty() && h.recipients.back() == ',')
        h.recipients.pop_back();
    return h;
}

// The addresses of `list` that are the identity's own: its name, or its
// name followed by "+" and a suffix.
std::map<std::string, std::string> IdentityRecipients(const std::string& list, const wxString& identity)
{
    std::map<std::string, std::string> map;
    CRFC822Parser parser;
    const std::string id = textutil::Lower(ToUtf8(identity));
    for (const CRFC822Address& a : parser.Parse(list)) {
        const std::string local = textutil::Lower(a.local);
        if (local.starts_with(id) && (local.size() == id.size() || local[id.size()] == '+'))
            map[local] = a.domain;
    }
    return map;
}

// ---------------------------------------------------------------------------
// Putting a copy into a mailbox

// The name `name` + `extension` in `folder`, or its variant number `i`.
std::string Variant(const std::string& folder, const std::string& name, const std::string& extension, int i)
{
    return fileutil::JoinPath(folder, name + (i == 0 ? std::string() : "-" + std::to_string(i)) + extension);
}

constexpr int kVariants = 10000;

// The text of an error number.
std::string ErrorText(int error) { return std::generic_category().message(error); }

// Why `folder` took no mail: "<folder>: <reason>", as MailboxFolder says it.
std::string FolderRefused(const std::string& folder, const std::string& reason)
{
    return folder + ": " + reason;
}

// Copies a file into `folder` under `name` (or a fresh variant of it when
// that exists): written beside it, synced, then given the name without ever
// replacing a file. The path written, or "" on failure, with `why` saying
// what of the folder failed and `error` the error number of the call that
// failed.
std::string PublishCopy(const std::string& source, const std::string& folder, const std::string& name,
                        const std::string& extension, std::string& why, int& error)
{
    const std::string tmp = fileutil::JoinPath(folder, "." + name + ".incoming");
    std::error_code ec;
    SettleMailFolder(folder);
    // A name that already holds a copy of the mail (the same bytes) is a
    // delivery broken off after the copy got its name and before it was
    // noted: that is the delivery, nothing more is written.
    std::string digest;
    for (int i = 0; i < kVariants; ++i) {
        const std::string held = Variant(folder, name, extension, i);
        const fs::file_status status = fs::symlink_status(held, ec);
        if (!fs::exists(status))
            break;
        if (!fs::is_regular_file(status) || fs::file_size(held, ec) != fs::file_size(source, ec) ||
            (fs::file_size(held, ec) == 0 && fileutil::PlacingUnderWay(held)))
            continue;
        if (digest.empty())
            digest = Md5OfFile(source);
        if (!digest.empty() && Md5OfFile(held) == digest)
            return held;
    }
    fs::remove(tmp, ec);
    std::string target;
    if (!fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec)) {
        error = ec.value();
        why = FolderRefused(folder, "the mail cannot be written into it: " + ec.message());
    } else if (!fileutil::SyncFile(tmp)) {
        error = errno;
        why = FolderRefused(folder, "the mail written into it cannot be synced: " + ErrorText(error));
    } else if (target = fileutil::PublishFirstFree(
                   tmp, [&](int i) { return Variant(folder, name, extension, i); }, kVariants);
               target.empty()) {
        error = errno;
        why = FolderRefused(folder,
                            error == EEXIST ? "every name for the mail is taken"
                                : fileutil::DiskRefusesNaming(error)
                                ? "its disk refused to name the mail: " + ErrorText(error)
                                : "the mail cannot be named in it: " + ErrorText(error));
    }
    if (target.empty())
        fs::remove(tmp, ec);
    else
        fileutil::SyncFolderOf(target);
    return target;
}

bool SameFile(const std::string& path, const struct stat& st)
{
    struct stat other {};
    return ::lstat(path.c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

// Puts a received file (complete and synced) into `folder` under `name`, or
// a fresh variant of it when that exists, never replacing a file: as one
// more link to the file itself, or as a copy where the folder cannot take a
// link (another file system). A name that already links to the file is a
// delivery broken off before it was noted: that is the delivery, nothing
// more is written. The path, or "" on failure, with `why` saying what
// failed: "<folder>: <reason>" where the folder took no mail
// (`folderFailed`, with `error` the error number of the call that failed),
// else "<source>: <reason>".
std::string Publish(const std::string& source, const std::string& folder, const std::string& name,
                    const std::string& extension, std::string& why, bool& folderFailed, int& error)
{
    folderFailed = false;
    error = 0;
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) {
        why = source + ": " + ErrorText(errno);
        return {};
    }
    folderFailed = true;
    for (int i = 0; i < kVariants; ++i) {
        const std::string target = Variant(folder, name, extension, i);
        if (fileutil::LinkExclusive(source, target)) {
            fileutil::SyncFolderOf(target);
            return target;
        }
        if (errno != EEXIST)
            return PublishCopy(source, folder, name, extension, why, error);
        if (SameFile(target, st))
            return target;
    }
    error = EEXIST;
    why = FolderRefused(folder, "every name for the mail is taken");
    return {};
}

// Publish into a mailbox folder. A name the mailbox's disk cannot hold
// (exFAT's ":" or "?", one too long) is changed to one it can, which `log`
// is told.
std::string PublishMail(const std::string& source, const std::string& folder, const std::string& name,
                        std::string& why, bool& folderFailed, const std::function<void(const wxString&)>& log)
{
    int error = 0;
    std::string target = Publish(source, folder, name, ".Mail", why, folderFailed, error);
    const std::string diskName = localname::DiskName(name);
    if (!target.empty() || !folderFailed || diskName == name || !localname::NameRefused(error, folder))
        return target;
    std::string second;
    target = Publish(source, folder, diskName, ".Mail", second, folderFailed, error);
    if (target.empty()) {
        why = second;
        return target;
    }
    log(wxString::Format("The disk of the mailbox folder %s refused the name %s (%s); the mail goes in as %s",
                         FromUtf8(folder), FromUtf8(refusal::LoggedName(name + ".Mail")),
                         FromUtf8(why.substr(std::min(why.size(), folder.size() + 2))),
                         FromUtf8(fs::path(target).filename().string())));
    return target;
}

// ---------------------------------------------------------------------------
// Delivery records

// The delivery record of a received file: beside it, ".<name>.delivered",
// the message key on its first line, then each recipient served, one a
// line. It lets a delivery broken off half-way go on where it stopped, even
// when a mailbox copy has already been fetched and deleted.
constexpr const char* kRecordSuffix = ".delivered";

std::string RecordPath(const std::string& file)
{
    const fs::path p(file);
    return (p.parent_path() / ("." + p.filename().string() + kRecordSuffix)).string();
}

// The mail a record name belongs to, or "" for a name that is no record.
std::string RecordedMail(const std::string& name)
{
    const size_t suffix = std::strlen(kRecordSuffix);
    if (name.size() <= suffix + 1 || name[0] != '.' || !name.ends_with(kRecordSuffix))
        return {};
    return name.substr(1, name.size() - 1 - suffix);
}

// What an earlier, broken-off delivery of a received file got done: the
// recipients it served, the mail robot's verdict once the robot had seen
// the message, and the arrival time of its large-message notices once the
// robot had begun to list them.
struct DeliveryRecord {
    std::set<std::string> served;
    std::optional<int> verdict;
    std::optional<std::time_t> listedAt;
};

// The record's lines of the robot's verdict and of the listing of notices.
// Recipients are noted in lower case, so no recipient's line is ever taken
// for them.
constexpr std::string_view kVerdictLine = "Verdict ";
constexpr std::string_view kListingLine = "Listing ";

std::string VerdictLine(int verdict) { return std::string(kVerdictLine) + std::to_string(verdict); }
std::string ListingLine(std::time_t arrival) { return std::string(kListingLine) + std::to_string(arrival); }

// The record of the message `key` in `file`. A record of another message
// (an earlier mail of the same name) is dropped.
DeliveryRecord ReadDeliveryRecord(const std::string& file, const std::string& key)
{
    DeliveryRecord record;
    const std::string path = RecordPath(file);
    std::optional<std::string> text = fileutil::ReadFile(path);
    if (!text)
        return record;
    std::istringstream in(*text);
    std::string line;
    if (!std::getline(in, line) || line != key) {
        std::error_code ec;
        fs::remove(path, ec);
        return record;
    }
    // A line cut short by a crash names nobody.
    while (std::getline(in, line)) {
        if (in.eof())
            break;
        if (line.starts_with(kVerdictLine)) {
            record.verdict = textutil::LeadingInt(line.substr(kVerdictLine.size()));
            continue;
        }
        if (line.starts_with(kListingLine)) {
            record.listedAt = static_cast<std::time_t>(textutil::LeadingInteger(line.substr(kListingLine.size())));
            continue;
        }
        record.served.insert(line);
    }
    return record;
}

// Notes a recipient as served, synced before the delivery goes on.
void NoteDelivered(const std::string& file, const std::string& key, const std::string& recipient)
{
    const std::string path = RecordPath(file);
    const fileutil::UniqueFd fd = fileutil::OpenFd(path, O_RDWR | O_CREAT | O_APPEND, 0600);
    if (!fd)
        return;
    struct stat st {};
    const bool fresh = ::fstat(fd.Get(), &st) == 0 && st.st_size == 0;
    // A line a crash cut short stays a line of its own.
    char last = '\n';
    if (!fresh && ::pread(fd.Get(), &last, 1, st.st_size - 1) != 1)
        last = '\n';
    const std::string text = (fresh ? key + "\n" : std::string()) + (last == '\n' ? "" : "\n") + recipient + "\n";
    const bool written = fileutil::WriteAll(fd.Get(), text);
    ::fsync(fd.Get());
    if (written && fresh)
        fileutil::SyncFolderOf(path);
}

// The name of an identity's private folders: a safe base name, never one
// that starts with a dot.
std::string PrivateName(const wxString& identity)
{
    std::string name = fileutil::SafeBaseName(ToUtf8(MailboxFolderName(identity)));
    return name.empty() ? std::string("identity") : name;
}

// A notice's file in its folder: a mail-file name ending in ".Mail", which
// it keeps in the mailbox.
constexpr std::string_view kMailExtension = ".Mail";

// The received files of a private folder in name order, delivery records
// included; a folder that is not there holds none. False, with `why`, when
// the folder cannot be listed.
bool FilesIn(const std::string& dir, std::vector<std::string>& files, std::string& why)
{
    files.clear();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec == std::errc::no_such_file_or_directory)
        return true;
    std::error_code kind;
    bool settled = false;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(kind)) {
            // The empty file that holds the name of a mail being placed is
            // no mail; one a kill left is settled, its note gone.
            if (it->file_size(kind) == 0 && fileutil::PlacingUnderWay(it->path().string()))
                settled = true;
            else
                files.push_back(it->path().string());
        }
    if (ec) {
        why = ec.message();
        return false;
    }
    if (settled)
        std::erase_if(files, [](const std::string& f) {
            std::error_code gone;
            return !fs::exists(fs::symlink_status(f, gone));
        });
    std::sort(files.begin(), files.end());
    return true;
}

} // namespace

CDelivery::CDelivery(const wxString& tmpDir, LogSink log, StepSink step)
    : m_tmpDir(tmpDir), m_log(std::move(log)), m_step(std::move(step))
{}

void CDelivery::Log(const wxString& text) const
{
    if (m_log)
        m_log(text);
}

void CDelivery::Step(const char* name) const
{
    if (m_step)
        m_step(name);
}

std::string CDelivery::FolderName(const wxString& identity) { return PrivateName(identity); }

wxString CDelivery::IdentityDir(const wxString& identity) const
{
    const wxString dir = m_tmpDir + "/received/" + FromUtf8(PrivateName(identity));
    datafolders::MakePrivate(ToUtf8(dir));
    return dir;
}

std::string CDelivery::NoticeFolder(const wxString& identity) const
{
    // Beside the identity folders, under a name none of them has (they
    // never start with a dot): a name the server lists only ever becomes a
    // file inside an identity folder, so nothing received is taken for a
    // notice.
    return fileutil::JoinPath(ToUtf8(m_tmpDir) + "/received", "." + PrivateName(identity) + ".notices");
}

bool CDelivery::DeliverReceived(const wxString& file, const wxString& identity, const wxString& mailName)
{
    if (!DeliverScanned(file, identity, mailName))
        return false;
    FinishDelivered(file);
    return true;
}

bool CDelivery::DeliverScanned(const wxString& file, const wxString& identity, const wxString& mailName)
{
    std::map<std::string, std::string> map;
    std::string key;
    if (!ReadMessage(file, identity, map, key))
        return false;
    // The robot lists a message's notices once and acts on it once: a
    // delivery broken off after the robot saw it goes on with the verdict
    // noted then, once the notices were in the saved list and before the
    // robot acted; one broken off while the notices were being listed lists
    // them again, and the list keeps each once.
    const DeliveryRecord record = ReadDeliveryRecord(ToUtf8(file), key);
    int verdict = 0;
    if (record.verdict) {
        verdict = *record.verdict;
    } else {
        CMailBot::ReceivedNotes notes;
        notes.listedAt = record.listedAt;
        notes.listing = [&](std::time_t arrival) {
            NoteDelivered(ToUtf8(file), key, ListingLine(arrival));
            Step("listing-noted");
        };
        // What became of a snapshot goes to the application log, as every
        // line of the transfer does.
        notes.said = [this](const wxString& line) { Log(line); };
        notes.mailName = mailName;
        notes.decided = [&](int decided) {
            Step("list-saved");
            NoteDelivered(ToUtf8(file), key, VerdictLine(decided));
            Step("verdict-noted");
        };
        wxString why;
        const std::optional<int> scanned = CMailBot().ScanReceivedMail(file, notes, &why);
        if (!scanned) {
            Log("ERROR: Mail Delivery failed");
            Log(wxString::Format("The list of large messages %s cannot be saved: %s", CMailBot::GetListFileName(),
                                 why));
            Log(wxString::Format("%s stays in %s and is delivered once the list can be saved.", mailName,
                                 fileutil::FolderOf(file)));
            return false;
        }
        verdict = *scanned;
        Step("robot-acted");
    }
    return verdict == CMailBot::kConsumed || DeliverRead(file, identity, mailName, verdict, map, key, record.served);
}

wxString CDelivery::DeliverLeftovers(const wxString& identity)
{
    // Whatever its name, a file in the identity's folder came from the
    // server: also one named as notices once were, which a transfer of an
    // earlier version may have left there (a notice of ours among them goes
    // to the identity all the same, its only recipient). Received mail only
    // ever comes into the folder whole, by a rename, so nothing in it is
    // left over from a write but what a listed name never is.
    wxString why = DeliverLeftoversIn(
        ToUtf8(IdentityDir(identity)), [](const std::string&) { return true; },
        [&](const wxString& file, const wxString& name) { return DeliverScanned(file, identity, name); });
    if (!why.empty())
        return why;
    // A notice is written beside its final name first (".In"), then given it.
    return DeliverLeftoversIn(
        NoticeFolder(identity), [](const std::string& name) { return name.ends_with(kMailExtension); },
        [&](const wxString& file, const wxString&) { return DeliverNotice(file, identity); });
}

wxString CDelivery::DeliverLeftoversIn(const std::string& dir, const std::function<bool(const std::string&)>& isMail,
                                       const std::function<bool(const wxString&, const wxString&)>& deliver)
{
    std::error_code ec;
    auto remove = [&](const std::string& path, const char* what) {
        if (fs::remove(path, ec))
            Log(wxString::Format("Removed %s: %s", what, FromUtf8(refusal::LoggedName(path))));
    };
    std::vector<std::string> files;
    std::string why;
    if (!FilesIn(dir, files, why))
        return wxString::Format("Could not list %s: %s. The mail in it is delivered once the folder can be used; "
                                "until then nothing more is received.",
                                FromUtf8(dir), FromUtf8(why));
    for (const std::string& path : files) {
        const std::string name = fs::path(path).filename().string();
        if (const std::string mail = RecordedMail(name); !mail.empty()) {
            // Kept while its mail still waits; the rest of an orphan.
            if (!fs::exists(fileutil::JoinPath(dir, mail), ec))
                remove(path, "the delivery record of mail delivered before");
            continue;
        }
        // No name the server lists becomes a name with a leading dot.
        if (name.starts_with(".") || !isMail(name)) {
            remove(path, "what a write that never completed left");
            continue;
        }
        Log(wxString::Format("Delivering mail left from an earlier transfer: %s", FromUtf8(refusal::LoggedName(name))));
        if (deliver(FromUtf8(path), FromUtf8(name)))
            FinishDelivered(FromUtf8(path));
    }
    return {};
}

long CDelivery::Waiting(const wxString& identity) const
{
    long n = 0;
    auto count = [&](const std::string& dir, auto isMail) {
        std::vector<std::string> files;
        std::string why;
        FilesIn(dir, files, why);
        for (const std::string& path : files) {
            const std::string name = fs::path(path).filename().string();
            if (!name.starts_with(".") && RecordedMail(name).empty() && isMail(name))
                ++n;
        }
    };
    count(ToUtf8(IdentityDir(identity)), [](const std::string&) { return true; });
    count(NoticeFolder(identity), [](const std::string& name) { return name.ends_with(kMailExtension); });
    return n;
}

std::string CDelivery::WriteNotice(const wxString& identity, std::string_view text)
{
    const std::string dir = NoticeFolder(identity);
    if (!datafolders::MakePrivate(dir))
        return {};
    const std::optional<wxString> path = WriteNewMailFile(FromUtf8(dir), FreshMailSeed(), text);
    return path ? ToUtf8(*path) : std::string();
}

bool CDelivery::DeliverNotice(const wxString& file, const wxString& identity)
{
    std::map<std::string, std::string> map;
    std::string key;
    if (!ReadMessage(file, identity, map, key))
        return false;
    // Its delivery broke off after the identity was served.
    if (ReadDeliveryRecord(ToUtf8(file), key).served.count(textutil::Lower(ToUtf8(identity))) > 0)
        return true;
    std::string name = fs::path(ToUtf8(file)).filename().string();
    if (name.ends_with(kMailExtension))
        name.resize(name.size() - kMailExtension.size());
    return DeliverTo(file, identity, FromUtf8(name), key, usagelog::Direction::kLocal);
}

void CDelivery::FinishDelivered(const wxString& file)
{
    const std::string path = ToUtf8(file), record = RecordPath(path);
    std::error_code ec;
    const bool noted = fs::exists(record, ec);
    fs::remove(path, ec);
    if (ec)
        return; // the record stays while its mail does
    if (noted) {
        // The mail is gone for good before its record goes.
        fileutil::SyncFolderOf(path);
        fs::remove(record, ec);
    }
}

bool CDelivery::ParseRecipients(const wxString& file, const wxString& identity, std::map<std::string, std::string>& map,
                                std::string& key)
{
    map.clear();
    key.clear();
    const fileutil::UniqueFile in = fileutil::OpenFile(ToUtf8(file), "rb");
    if (!in)
        return false;
    MessageReader reader(in.get());
    const HeaderTexts header = ReadHeader(reader);
    key = reader.Key();
    if (reader.Failed())
        return false;
    // A Delivered-To header names the recipients in place of To and Cc.
    map = IdentityRecipients(header.deliveredTo.empty() ? header.recipients : header.deliveredTo, identity);
    return true;
}

bool CDelivery::ReadMessage(const wxString& file, const wxString& identity, std::map<std::string, std::string>& map,
                            std::string& key) const
{
    if (ParseRecipients(file, identity, map, key))
        return true;
    // An unreadable file is a failed delivery, never a duplicate.
    Log("ERROR: Mail Delivery failed");
    Log(wxString::Format("Unable to read %s", file));
    return false;
}

bool CDelivery::Deliver(const wxString& file, const wxString& identity, const wxString& mailName, int identityOnly)
{
    std::map<std::string, std::string> map;
    std::string key;
    if (!ReadMessage(file, identity, map, key))
        return false;
    return DeliverRead(file, identity, mailName, identityOnly, map, key, ReadDeliveryRecord(ToUtf8(file), key).served);
}

bool CDelivery::DeliverRead(const wxString& file, const wxString& identity, const wxString& mailName, int identityOnly,
                            const std::map<std::string, std::string>& map, const std::string& key,
                            const std::set<std::string>& served)
{
    if (!m_delivered.insert(key).second) {
        Log(wxString::Format("%s is a copy of a message delivered already: dropped", mailName));
        return true;
    }
    // Recipients an earlier, broken-off delivery of this file has served
    // are not served again.
    auto deliverTo = [&](const wxString& recipient) {
        if (served.count(textutil::Lower(ToUtf8(recipient))) == 0)
            return DeliverTo(file, recipient, mailName, key);
        // Served before a kill could forget what staged its attachments.
        if (recipient.Find('+') != wxNOT_FOUND)
            ForgetStagedAttachments(key, recipient);
        return true;
    };
    if (identityOnly != 0 || map.empty())
        return deliverTo(identity);
    bool all = true;
    for (const auto& [local, domain] : map)
        all = deliverTo(FromUtf8(local)) && all;
    return all;
}

wxString CDelivery::InboundFolder(const wxString& recipient)
{
    if (recipient.Find('+') == wxNOT_FOUND)
        return {};
    return CFileTransferAccounts().FindInboundFolder(recipient);
}

std::string CDelivery::StagingFor(const std::string& recordKey, const wxString& recipient)
{
    if (recordKey.empty())
        return {};
    return CAttachmentDecoder::StagingName(recordKey + "\n" + textutil::Lower(ToUtf8(recipient)));
}

void CDelivery::ForgetStagedAttachments(const std::string& recordKey, const wxString& recipient)
{
    const std::string staging = StagingFor(recordKey, recipient);
    if (staging.empty())
        return;
    if (const wxString folder = InboundFolder(recipient); !folder.empty())
        CAttachmentDecoder::ForgetStaged(folder, staging);
}

bool CDelivery::DecodedForFileTransfer(const wxString& file, const wxString& folder, const std::string& staging)
{
    wxString message;
    std::vector<wxString> names;
    // With a message key the decoding is staged under it: one broken off
    // goes on where it stopped, and what it placed is placed once.
    const bool ok = staging.empty() ? CFileTransferAccounts::DecodeAttachments(file, folder + "/", message, names)
                                    : CAttachmentDecoder::DecodeStaged(file, folder, staging, message, names);
    if (!ok)
        Log(wxString::Format("ERROR: Failed to extract attachment for %s", file));
    for (const std::string& line : textutil::SplitLines(ToUtf8(message)))
        Log(FromUtf8(line));
    // Nothing came out of it: the mail itself goes to the mailbox.
    return ok && !names.empty();
}

bool CDelivery::DeliverTo(const wxString& file, const wxString& recipient, const wxString& mailName,
                          const std::string& recordKey, usagelog::Direction direction)
{
    auto served = [&] {
        if (!recordKey.empty())
            NoteDelivered(ToUtf8(file), recordKey, textutil::Lower(ToUtf8(recipient)));
    };
    if (const wxString inbound = InboundFolder(recipient); !inbound.empty()) {
        const std::string staging = StagingFor(recordKey, recipient);
        const bool decoded = DecodedForFileTransfer(file, inbound, staging);
        if (decoded) {
            Step("attachments-placed");
            served();
            Step("noted-one");
        }
        // Noted, or going to the mailbox: the staging is done with.
        if (!staging.empty())
            CAttachmentDecoder::ForgetStaged(inbound, staging);
        if (decoded)
            return true;
    }
    // A folder that takes no mail: the mail waits where it is for a later
    // transfer. The recipient comes from the mail's header: shown escaped.
    auto folderFails = [&](const std::string& why) {
        Log("ERROR: Mail Delivery failed");
        Log(wxString::Format("The mailbox folder of %s cannot be used: %s",
                             FromUtf8(refusal::LoggedName(ToUtf8(recipient))), FromUtf8(refusal::LoggedName(why))));
        Log(wxString::Format("%s stays in %s and is delivered once the folder can be used.", mailName,
                             fileutil::FolderOf(file)));
        return false;
    };
    wxString why;
    const std::string folder = ToUtf8(MailboxFolder(recipient, &why));
    if (folder.empty())
        return folderFails(ToUtf8(why));
    std::string name = fileutil::SafeBaseName(ToUtf8(mailName));
    if (name.empty())
        name = "mail";
    std::string failure;
    bool folderFailed = false;
    const std::string target =
        PublishMail(ToUtf8(file), folder, name, failure, folderFailed, [this](const wxString& line) { Log(line); });
    if (!target.empty()) {
        // The name it got: a fresh one where the mailbox held the first.
        Log(wxString::Format("Delivering %s", FromUtf8(target)));
        Step("published-one");
        served();
        usagelog::LogReceived(recipient, FromUtf8(target), direction);
        Step("noted-one");
        return true;
    }
    if (folderFailed)
        return folderFails(failure);
    Log("ERROR: Mail Delivery failed");
    Log(wxString::Format("Unable to read %s", FromUtf8(refusal::LoggedName(failure))));
    return false;
}

wxString CDelivery::MailboxFolder(const wxString& recipient, wxString* why) const
{
    const wxString lower = MailboxFolderName(recipient);
    wxString owner = lower.BeforeFirst('+');
    if (owner != lower) {
        // The store as it is now, not as the transfer began: a sub-account
        // deleted or renamed meanwhile gets no folder made anew, which
        // whoever is next given its name would read; its mail goes to the
        // primary user, as in a transfer that starts now.
        CSubAccounts store;
        wxString unreadable;
        store.Load(&unreadable);
        if (!unreadable.empty()) {
            if (why)
                *why = unreadable;
            return {};
        }
        if (store.Exists(lower))
            owner = lower;
    }
    wxString dir = ::MailboxFolder(GetAppContext().DataDir(), owner, why);
    while (dir.size() > 1 && dir.EndsWith("/"))
        dir.RemoveLast();
    return dir;
}
