#include "transfer/refused.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <wx/wfstream.h>

#include "base/archive.h"
#include "base/bzipstream.h"
#include "base/fileutil.h"
#include "base/md5.h"
#include "base/textutil.h"
#include "mailservice/mailfile.h"
#include "platform/appcontext.h"
#include "transfer/batchfile.h"
#include "transfer/transferlimits.h"

namespace fs = std::filesystem;
using fileutil::FromUtf8;
using fileutil::ToUtf8;

namespace refusal {

namespace {

std::string Md5Of(const std::string& text)
{
    CMD5 md5;
    md5.Update(text);
    md5.Final();
    return ToUtf8(md5.GetHexDigest());
}

// An identity as the record keeps it: lower case, within its bound.
std::string IdentityKey(const std::string& identity)
{
    std::string key = textutil::Lower(identity);
    if (key.size() > kMaxIdentityBytes)
        key = "md5 " + Md5Of(key);
    return key;
}

Content Made(const std::string& identity, const std::string& source, std::vector<std::string> marks)
{
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    return {IdentityKey(identity), source, std::move(marks)};
}

bool Covers(const std::vector<std::string>& all, const std::vector<std::string>& some)
{
    return std::includes(all.begin(), all.end(), some.begin(), some.end());
}

bool SameOrigin(const Content& a, const Content& b) { return a.identity == b.identity && a.source == b.source; }

} // namespace

Content ByBytes(const std::string& identity, Kind kind, const std::string& digest, int64_t size)
{
    const char* source = kind == Kind::kBatch ? kBatch : kMessageFileSource;
    if (digest.empty())
        return Made(identity, source, {});
    return Made(identity, source, {Md5Of("bytes " + std::to_string(size) + " " + digest)});
}

Content ByIndex(const std::string& identity, const std::vector<std::string>& indexLines)
{
    std::vector<std::string> marks;
    marks.reserve(indexLines.size());
    for (const std::string& line : indexLines)
        marks.push_back(Md5Of("index " + line));
    return Made(identity, kBatch, std::move(marks));
}

Verdict Judge(const std::vector<Content>& noted, const Content& now)
{
    if (now.marks.empty())
        return Verdict::kRefuse;
    for (const Content& before : noted)
        if (SameOrigin(before, now) && !before.marks.empty() && Covers(now.marks, before.marks))
            return Verdict::kSettle;
    return Verdict::kRefuse;
}

std::vector<Content> Note(std::vector<Content> noted, const Content& now)
{
    if (now.marks.empty())
        return noted;
    Content kept = now;
    if (kept.marks.size() > kMaxMarks)
        kept.marks.resize(kMaxMarks); // sorted: the smallest stay
    std::erase(noted, kept);
    noted.push_back(std::move(kept));
    if (noted.size() > kMaxNoted)
        noted.erase(noted.begin(), noted.end() - static_cast<long>(kMaxNoted));
    return noted;
}

std::vector<Content> Forget(std::vector<Content> noted, const Content& acknowledged)
{
    std::erase_if(noted, [&](const Content& before) {
        return SameOrigin(before, acknowledged) && Covers(acknowledged.marks, before.marks);
    });
    return noted;
}

std::string RefusedLine(const std::string& what, const std::string& why) { return "Refused " + what + ": " + why; }

std::string NotAcknowledgedLine(const std::string& what)
{
    return what +
        " is not acknowledged: what was refused comes again with the next transfer, and is kept aside if "
        "it is refused again";
}

std::string SettledLine(const std::string& what, const std::string& why, const std::string& kept)
{
    return what + " was refused a second time: " + why + ". Its bytes are kept in " + kept +
        "; it is acknowledged so that the rest of the mail can come";
}

std::string KeepAsideFailedLine(const std::string& what) { return "Could not keep the refused " + what + " aside"; }

// ---------------------------------------------------------------------------
// The notice

namespace {

// One line of a header value as the notice shows it: valid UTF-8, no
// control characters, at most a few hundred bytes.
std::string Shown(const std::string& value)
{
    std::string text = fileutil::TextAsUtf8(value);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    constexpr size_t kMax = 200;
    if (text.size() > kMax) {
        size_t cut = kMax;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
        text += "...";
    }
    return std::string(textutil::Trim(text));
}

bool IsFieldLine(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    for (size_t i = 0; i < colon; ++i)
        if (line[i] <= ' ' || line[i] > '~')
            return false;
    return true;
}

// The sender and subject of a message whose first bytes are `head`.
Held ParseHeld(std::string_view head)
{
    Held held;
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < head.size()) {
        size_t end = head.find('\n', at);
        if (end == std::string_view::npos)
            end = head.size(); // cut by the bound: the last line counts as read
        std::string_view line = head.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
            fields.back() += " " + std::string(textutil::Trim(line));
            continue;
        }
        if (!IsFieldLine(line))
            break;
        fields.emplace_back(line);
    }
    held.readable = !fields.empty();
    for (const std::string& f : fields) {
        if (held.from.empty() && textutil::StartsNoCase(f, "from:"))
            held.from = Shown(f.substr(5));
        else if (held.subject.empty() && textutil::StartsNoCase(f, "subject:"))
            held.subject = Shown(f.substr(8));
    }
    return held;
}

// What is read of each message's head, and of all the content at most.
constexpr size_t kHeadBytes = 64 * 1024;
constexpr uint64_t kMaxReadBytes = 256ull * 1024 * 1024;

// Reads up to `want` bytes; fewer at the end of the stream or on a fault.
std::string ReadUpTo(wxInputStream& in, size_t want)
{
    std::string bytes(want, '\0');
    size_t got = 0;
    while (got < want) {
        in.Read(bytes.data() + got, want - got);
        const size_t n = in.LastRead();
        got += n;
        if (n == 0 || in.GetLastError() != wxSTREAM_NO_ERROR)
            break;
    }
    bytes.resize(got);
    return bytes;
}

bool SkipBytes(wxInputStream& in, uint64_t count)
{
    char buf[64 * 1024];
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, sizeof buf));
        in.Read(buf, want);
        const size_t n = in.LastRead();
        if (n == 0)
            return false;
        count -= n;
    }
    return true;
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::string MailDate(int64_t unixTime)
{
    const std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::optional<std::vector<Held>> DescribeBatch(const std::string& file)
{
    batchfile::Index index;
    batchfile::Error error = batchfile::Error::kUnreadable;
    {
        wxFileInputStream in(FromUtf8(file));
        if (!in.IsOk())
            return std::nullopt;
        wxBZipInputStream bz(in);
        error = batchfile::ReadDownloadIndex(bz, index);
    }
    if (index.records.empty())
        return std::nullopt;
    std::vector<Held> held(index.records.size());
    if (error != batchfile::Error::kNone)
        return held; // how many the index named before its fault; where they start is unknown
    wxFileInputStream in(FromUtf8(file));
    wxBZipInputStream bz(in);
    if (!in.IsOk() || !SkipBytes(bz, static_cast<uint64_t>(index.indexBytes)))
        return held;
    uint64_t read = 0;
    for (size_t i = 0; i < held.size() && i < kMaxDescribed && read < kMaxReadBytes; ++i) {
        const uint64_t size = static_cast<uint64_t>(index.records[i].size);
        const std::string head = ReadUpTo(bz, static_cast<size_t>(std::min<uint64_t>(size, kHeadBytes)));
        held[i] = ParseHeld(head);
        read += size;
        if (head.size() < std::min<uint64_t>(size, kHeadBytes) || !SkipBytes(bz, size - head.size()))
            break;
    }
    return held;
}

std::optional<std::vector<Held>> DescribeMessageFile(const std::string& file)
{
    std::string head;
    {
        wxFileInputStream in(FromUtf8(file));
        if (!in.IsOk())
            return std::nullopt;
        wxBZipInputStream bz(in);
        head = ReadUpTo(bz, kHeadBytes);
    }
    Held held = ParseHeld(head);
    if (!held.readable) {
        // Not compressed after all: the message itself, perhaps.
        wxFileInputStream in(FromUtf8(file));
        if (in.IsOk())
            held = ParseHeld(ReadUpTo(in, kHeadBytes));
    }
    if (!held.readable)
        return std::nullopt;
    return std::vector<Held>{held};
}

std::string NoticeMail(const Notice& n)
{
    std::string m;
    auto add = [&m](const std::string& line) { m += line + "\n"; };
    add("Date: " + n.date);
    add("From: Mail transfer <mailer-daemon@localhost>");
    add("To: " + n.address);
    add("Subject: Mail kept aside: " + Shown(n.what) + " was refused twice");
    add("Message-ID: <" + n.messageId + ">");
    add("MIME-Version: 1.0");
    add("Content-Type: text/plain; charset=utf-8");
    add("Content-Transfer-Encoding: 8bit");
    add("");
    add("The mail server sent " + Shown(n.what) + " for " + Shown(n.identity) +
        ", and this program refused it twice: " + Shown(n.why) + ".");
    add("");
    add("So that the rest of the mail can come, it was acknowledged: the server no");
    add("longer holds it. Its bytes, as they came, are kept in:");
    add("");
    add("    " + fileutil::TextAsUtf8(n.kept));
    add("");
    if (!n.messages) {
        add("Its content could not be read, so it cannot be told which messages it held.");
    } else {
        const std::vector<Held>& all = *n.messages;
        add(all.size() == 1 ? std::string("It held 1 message:")
                            : "It held " + std::to_string(all.size()) + " messages:");
        const size_t shown = std::min(all.size(), kMaxDescribed);
        for (size_t i = 0; i < shown; ++i) {
            const Held& h = all[i];
            const std::string number = "  " + std::to_string(i + 1) + ". ";
            if (!h.readable) {
                add(number + "(its header could not be read)");
                continue;
            }
            add(number + "From: " + (h.from.empty() ? "(none)" : h.from));
            add(std::string(number.size(), ' ') + "Subject: " + (h.subject.empty() ? "(none)" : h.subject));
        }
        if (all.size() > shown)
            add("  and " + std::to_string(all.size() - shown) + " more.");
    }
    add("");
    add("Ask the senders to send again what you need of it.");
    return m;
}

} // namespace refusal

// ---------------------------------------------------------------------------
// The record

namespace {

constexpr wxUint32 kMagic = 0x52465344; // "RFSD"
// Version 1 named content by its bytes only; its refusals are not carried
// over (one of them is at worst refused once more). Version 2 records of a
// message file name it by the name it was listed under; they are read as
// what they are, a message file known by its bytes.
constexpr wxUint32 kFormatVersion = 2;

// The longest source and mark a record holds.
constexpr size_t kMaxSourceBytes = 64;
constexpr size_t kMaxMarkBytes = 64;

// One transfer and a concurrent receive may both settle content.
std::mutex g_recordLock;

// The first `limit` bytes of a file, fewer when it is shorter; nothing
// when it cannot be read.
std::optional<std::string> ReadHead(const wxString& path, size_t limit)
{
    std::ifstream in(ToUtf8(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes;
    char piece[64 * 1024];
    while (bytes.size() < limit) {
        in.read(piece, static_cast<std::streamsize>(std::min(sizeof piece, limit - bytes.size())));
        if (in.gcount() <= 0)
            break;
        bytes.append(piece, static_cast<size_t>(in.gcount()));
    }
    return bytes;
}

// A text field of the record, when it is there and within `limit`.
bool ReadField(wxArchive& a, size_t limit, std::string& field)
{
    wxString text;
    if (!a.ReadString(text))
        return false;
    field = ToUtf8(text);
    return field.size() <= limit;
}

// One refusal of the record; false where the record ends, is cut by the
// bound of what is read, or holds a field over its bound.
bool ReadItem(wxArchive& a, refusal::Content& item)
{
    wxUint32 marks = 0;
    if (!ReadField(a, refusal::kMaxIdentityBytes, item.identity) || !ReadField(a, kMaxSourceBytes, item.source) ||
        !a.ReadUint32(marks) || marks > refusal::kMaxMarks)
        return false;
    if (item.source != refusal::kBatch)
        item.source = refusal::kMessageFileSource;
    for (wxUint32 k = 0; k < marks; ++k) {
        std::string mark;
        if (!ReadField(a, kMaxMarkBytes, mark))
            return false;
        item.marks.push_back(std::move(mark));
    }
    std::sort(item.marks.begin(), item.marks.end());
    return true;
}

} // namespace

CRefusedContent::CRefusedContent(const wxString& transferDir) : m_path(transferDir + "/refused.dat") {}

std::vector<refusal::Content> CRefusedContent::Load() const
{
    std::vector<refusal::Content> items;
    const std::optional<std::string> bytes = ReadHead(m_path, kMaxRecordBytes);
    if (!bytes)
        return items;
    wxMemoryInputStream mem(bytes->data(), bytes->size());
    wxArchive a(mem, 0, wxEmptyString);
    wxUint32 version = 0, count = 0;
    if (!ReadStoreHead(a, kMagic, version, count) || version != kFormatVersion)
        return items;
    for (wxUint32 i = 0; i < count && i < refusal::kMaxNoted; ++i) {
        refusal::Content item;
        if (!ReadItem(a, item))
            break;
        items.push_back(std::move(item));
    }
    return items;
}

bool CRefusedContent::Save(const std::vector<refusal::Content>& items) const
{
    return SaveArchiveFile(m_path, 0600, [&](wxArchive& a) {
        a.WriteUint32(kMagic);
        a.WriteUint32(kFormatVersion);
        a.WriteUint32(static_cast<wxUint32>(items.size()));
        for (const refusal::Content& item : items) {
            a.WriteString(FromUtf8(item.identity));
            a.WriteString(FromUtf8(item.source));
            a.WriteUint32(static_cast<wxUint32>(item.marks.size()));
            for (const std::string& mark : item.marks)
                a.WriteString(FromUtf8(mark));
        }
    });
}

refusal::Verdict CRefusedContent::Judge(const refusal::Content& now) const
{
    std::lock_guard<std::mutex> lock(g_recordLock);
    return refusal::Judge(Load(), now);
}

bool CRefusedContent::Note(const refusal::Content& now)
{
    if (now.marks.empty())
        return true; // nothing to save
    std::lock_guard<std::mutex> lock(g_recordLock);
    return Save(refusal::Note(Load(), now));
}

void CRefusedContent::Forget(const refusal::Content& acknowledged)
{
    std::lock_guard<std::mutex> lock(g_recordLock);
    const std::vector<refusal::Content> before = Load();
    const std::vector<refusal::Content> after = refusal::Forget(before, acknowledged);
    if (after.size() != before.size())
        Save(after);
}

std::string CRefusedContent::KeepAside(const std::string& file, const wxString& identity, const std::string& name)
{
    std::string who = fileutil::SafeBaseName(ToUtf8(MailboxFolderName(identity)));
    if (who.empty())
        who = "identity";
    const std::string folder = fileutil::JoinPath(ToUtf8(GetAppContext().DataDir()), "Refused/" + who);
    if (!fileutil::MakePrivateDir(folder))
        return {};
    std::string base = fileutil::SafeBaseName(name);
    if (base.size() > transferlimits::kMaxLocalNameBytes)
        base.resize(transferlimits::kMaxLocalNameBytes);
    if (base.empty())
        base = "refused";
    auto nameFor = [&](int i) { return fileutil::JoinPath(folder, i == 0 ? base : base + "-" + std::to_string(i)); };
    std::string kept = fileutil::PublishFirstFree(file, nameFor, 10000);
    if (kept.empty()) {
        // Another file system: a synced copy beside, then given its name.
        const std::string tmp = fileutil::JoinPath(folder, ".incoming");
        std::error_code ec;
        if (fs::copy_file(file, tmp, fs::copy_options::overwrite_existing, ec) && fileutil::SyncFile(tmp))
            kept = fileutil::PublishFirstFree(tmp, nameFor, 10000);
        fs::remove(tmp, ec);
        if (kept.empty())
            return {};
        fs::remove(file, ec);
    }
    fileutil::SyncFolderOf(kept);
    return kept;
}
