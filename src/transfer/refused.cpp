#include "transfer/refused.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <wx/wfstream.h>

#include "base/archive.h"
#include "base/bzipstream.h"
#include "base/fileutil.h"
#include "base/md5.h"
#include "base/storeguard.h"
#include "base/textutil.h"
#include "mailservice/datafolders.h"
#include "mailservice/mailfile.h"
#include "mailservice/mime.h"
#include "platform/appcontext.h"
#include "transfer/batchfile.h"
#include "transfer/localname.h"
#include "transfer/transferlimits.h"

namespace fs = std::filesystem;
using fileutil::FromUtf8;
using fileutil::ToUtf8;

namespace {

// The most marks a refusal of `source` is noted with: a message file is
// known by one.
size_t MostMarks(const std::string& source) { return source == refusal::kBatch ? refusal::kMaxMarks : 1; }

// The first `limit` bytes of a file, fewer when it is shorter; nothing
// when it cannot be read.
std::optional<std::string> ReadHead(const wxString& path, size_t limit)
{
    const fileutil::UniqueFile in = fileutil::OpenFile(ToUtf8(path), "rb");
    if (!in)
        return std::nullopt;
    std::string bytes;
    char piece[64 * 1024];
    while (bytes.size() < limit) {
        const size_t n = std::fread(piece, 1, std::min(sizeof piece, limit - bytes.size()), in.get());
        if (n == 0)
            break;
        bytes.append(piece, n);
    }
    return bytes;
}

} // namespace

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

// What a refusal is looked up by: its identity, its source and one of its
// marks ("" for none).
std::string Key(const Content& c, const std::string& mark)
{
    return std::to_string(c.identity.size()) + ":" + c.identity + std::to_string(c.source.size()) + ":" + c.source +
        mark;
}

// The whole of a refusal, as one text: the same text for the same refusal.
std::string Whole(const Content& c)
{
    std::string text = Key(c, "");
    for (const std::string& mark : c.marks)
        text += "|" + std::to_string(mark.size()) + ":" + mark;
    return text;
}

const std::string& Smallest(const std::vector<std::string>& marks)
{
    return *std::min_element(marks.begin(), marks.end());
}

// Of each kind, the newest refusals within its bound.
std::vector<Content> Bounded(std::vector<Content> noted)
{
    size_t batches = 0, files = 0;
    std::vector<bool> keep(noted.size());
    for (size_t i = noted.size(); i-- > 0;)
        keep[i] = noted[i].source == kBatch ? ++batches <= kMaxNoted : ++files <= kMaxNotedFiles;
    std::vector<Content> kept;
    kept.reserve(std::min(noted.size(), kMaxNoted + kMaxNotedFiles));
    for (size_t i = 0; i < noted.size(); ++i)
        if (keep[i])
            kept.push_back(std::move(noted[i]));
    return kept;
}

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
    return Judge(noted, std::vector<Content>{now}).front();
}

std::vector<Verdict> Judge(const std::vector<Content>& noted, const std::vector<Content>& now)
{
    // Each noted refusal under its smallest mark: content that holds all of
    // its marks holds that one.
    std::unordered_multimap<std::string, const Content*> bySmallest;
    for (const Content& before : noted)
        if (!before.marks.empty())
            bySmallest.emplace(Key(before, Smallest(before.marks)), &before);
    std::vector<Verdict> verdicts;
    verdicts.reserve(now.size());
    for (const Content& c : now) {
        bool settle = false;
        for (size_t m = 0; m < c.marks.size() && !settle; ++m) {
            const auto [from, to] = bySmallest.equal_range(Key(c, c.marks[m]));
            settle = std::any_of(from, to, [&](const auto& e) { return Covers(c.marks, e.second->marks); });
        }
        verdicts.push_back(settle ? Verdict::kSettle : Verdict::kRefuse);
    }
    return verdicts;
}

std::vector<Content> Note(std::vector<Content> noted, const Content& now)
{
    return Note(std::move(noted), std::vector<Content>{now});
}

std::vector<Content> Note(std::vector<Content> noted, const std::vector<Content>& now)
{
    std::vector<Content> added;
    std::unordered_set<std::string> adding;
    for (const Content& c : now) {
        if (c.marks.empty())
            continue;
        Content kept = c;
        if (kept.marks.size() > MostMarks(kept.source))
            kept.marks.resize(MostMarks(kept.source)); // sorted: the smallest stay
        if (adding.insert(Whole(kept)).second)
            added.push_back(std::move(kept));
    }
    if (added.empty())
        return noted;
    // Noted again: it is the newest now.
    std::erase_if(noted, [&](const Content& before) { return adding.count(Whole(before)) > 0; });
    for (Content& c : added)
        noted.push_back(std::move(c));
    return Bounded(std::move(noted));
}

std::vector<Content> Forget(std::vector<Content> noted, const Content& acknowledged)
{
    return Forget(std::move(noted), std::vector<Content>{acknowledged});
}

std::vector<Content> Forget(std::vector<Content> noted, const std::vector<Content>& acknowledged)
{
    // Each acknowledged content under each of its marks; a refusal without
    // marks is covered by any of the same identity and source.
    std::unordered_multimap<std::string, const Content*> byMark;
    std::unordered_set<std::string> origins;
    for (const Content& a : acknowledged) {
        origins.insert(Key(a, ""));
        for (const std::string& mark : a.marks)
            byMark.emplace(Key(a, mark), &a);
    }
    std::erase_if(noted, [&](const Content& before) {
        if (before.marks.empty())
            return origins.count(Key(before, "")) > 0;
        const auto [from, to] = byMark.equal_range(Key(before, Smallest(before.marks)));
        return std::any_of(from, to, [&](const auto& e) { return Covers(e.second->marks, before.marks); });
    });
    return noted;
}

namespace {

// Whether a C1 control character (U+0080-U+009F) starts at `at` of a UTF-8
// text: a byte 0x80-0x9F of a name read as Latin-1 becomes one.
bool C1At(std::string_view text, size_t at)
{
    return static_cast<unsigned char>(text[at]) == 0xc2 && at + 1 < text.size() &&
        (static_cast<unsigned char>(text[at + 1]) & 0xe0) == 0x80;
}

} // namespace

std::string LoggedName(std::string_view name)
{
    const std::string text = fileutil::TextAsUtf8(name);
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const auto u = static_cast<unsigned char>(c);
        if (C1At(text, at))
            out += textutil::Format("\\x%02x", static_cast<unsigned char>(text[++at]));
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7f)
            out += textutil::Format("\\x%02x", u);
        else
            out += c;
    }
    return out;
}

std::string RefusedLine(const std::string& what, const std::string& why)
{
    return "Refused " + LoggedName(what) + ": " + why;
}

std::string NotAcknowledgedLine(const std::string& what)
{
    return LoggedName(what) +
        " is not acknowledged: what was refused comes again with the next transfer, and is kept aside if "
        "it is refused again";
}

std::string SettledLine(const std::string& what, const std::string& why, const std::string& kept)
{
    return LoggedName(what) + " was refused a second time: " + why + ". Its bytes are kept in " + LoggedName(kept) +
        "; it is acknowledged so that the rest of the mail can come";
}

std::string KeepAsideFailedLine(const std::string& what)
{
    return "Could not keep the refused " + LoggedName(what) + " aside";
}

// ---------------------------------------------------------------------------
// The notice

namespace {

// One line of a header value as the notice shows it: valid UTF-8, no
// control characters, at most a few hundred bytes.
std::string Shown(const std::string& value)
{
    const std::string utf8 = fileutil::TextAsUtf8(value);
    std::string text;
    for (size_t at = 0; at < utf8.size(); ++at) {
        const auto c = static_cast<unsigned char>(utf8[at]);
        if (C1At(utf8, at)) {
            text += ' ';
            ++at;
        } else {
            text += c < 0x20 || c == 0x7f ? ' ' : utf8[at];
        }
    }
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

std::string_view WithoutLineEnd(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// The sender and subject of a message whose first bytes are `head`; `cut`
// when a read bound ended `head` (its last line counts as read).
Held ParseHeld(std::string_view head, bool cut)
{
    Held held;
    std::vector<std::string> fields;
    size_t at = 0;
    bool ended = false;
    while (at < head.size() && !ended) {
        size_t end = head.find('\n', at);
        if (end == std::string_view::npos)
            end = head.size();
        const std::string_view line = WithoutLineEnd(head.substr(at, end + 1 - at));
        at = end + 1;
        if ((line.starts_with(' ') || line.starts_with('\t')) && !fields.empty())
            fields.back() += " " + std::string(textutil::Trim(line));
        else if (IsFieldLine(line))
            fields.emplace_back(line);
        else
            ended = true; // the empty line after the header, or no header
    }
    held.readable = !fields.empty();
    held.cut = cut && !ended;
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

// Skips `count` bytes; `last` is the last byte skipped (kept when none is).
bool SkipBytes(wxInputStream& in, uint64_t count, char& last)
{
    char buf[64 * 1024];
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, sizeof buf));
        in.Read(buf, want);
        const size_t n = in.LastRead();
        if (n == 0)
            return false;
        last = buf[n - 1];
        count -= n;
    }
    return true;
}

// The messages' heads at the offsets the index declares. False when those
// do not hold: a message does not start with a header on a line of its
// own, or the content is longer or shorter than the index says.
bool HeadsAtDeclaredOffsets(wxInputStream& payload, const batchfile::Index& index, std::vector<Held>& held)
{
    uint64_t read = 0;
    char last = '\n';
    size_t i = 0;
    for (; i < held.size() && i < kMaxDescribed && read < kMaxReadBytes; ++i) {
        const uint64_t size = static_cast<uint64_t>(index.records[i].size);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size, kHeadBytes));
        const std::string head = ReadUpTo(payload, want);
        held[i] = ParseHeld(head, want < size);
        if (size > 0 && (last != '\n' || !held[i].readable))
            return false;
        if (!head.empty())
            last = head.back();
        read += size;
        if (head.size() < want || !SkipBytes(payload, size - head.size(), last))
            return false; // the content ended early
    }
    for (; i < held.size(); ++i)
        held[i].cut = true; // beyond the bounds
    if (read >= kMaxReadBytes || held.size() > kMaxDescribed)
        return true;
    char more = 0;
    payload.Read(&more, 1);
    return payload.LastRead() == 0; // nothing after the last message
}

// Finds the messages' heads in content whose index does not hold, as it
// streams by. A header block starts on a line of its own; a named one has
// a sender or a subject. Each message takes, in this order: the block at
// the offset its index declares after the previous message's start; a
// named block that ends, by its declared size, where the next named block
// starts (one lying size shifts no other message); none when the next
// block starts where its declared size ends; else the block nearest
// to that offset within its place, a named one first. An index that names
// none places nothing: then each named block is taken for a message.
class HeadFinder {
public:
    explicit HeadFinder(const batchfile::Index& index)
        : m_held(index.records.size()), m_limit(std::min(index.records.size(), kMaxDescribed)),
          m_unlisted(index.records.empty())
    {
        for (const batchfile::Record& r : index.records)
            m_sizes.push_back(static_cast<uint64_t>(r.size));
    }
    void Feed(const char* data, size_t n)
    {
        for (size_t k = 0; k < n; ++k) {
            if (m_line.size() < kHeadBytes)
                m_line += data[k];
            ++m_pos;
            if (data[k] == '\n')
                EndLine();
        }
    }
    // Nothing more to learn: every message listed is placed, and more are
    // not listed, or, without an index, one was found beyond kMaxDescribed.
    // (With all placed, where the content ends still tells whether the
    // index held.)
    bool Done() const { return m_unlisted ? m_beyond : m_i >= m_limit && m_limit < m_held.size(); }
    // `whole`: the content ended here, not at a bound. True when every
    // message was where the index puts it after all.
    bool Finish(bool whole);
    std::vector<Held> TakeHeld() { return std::move(m_held); }

private:
    struct Candidate {
        uint64_t at = 0;
        Held held;
    };
    static constexpr size_t kMaxPending = 64;
    void EndLine();
    void EndBlock();
    void Offer(const Candidate& block);
    bool TakeConsistent(uint64_t next);
    void Decide();
    void Assign(const Candidate& c);
    void Missing();

    std::vector<uint64_t> m_sizes;
    std::vector<Held> m_held;
    size_t m_i = 0, m_limit;
    const bool m_unlisted;   // the index names none
    bool m_beyond = false;   // without an index: a message found beyond kMaxDescribed
    uint64_t m_expected = 0; // where message m_i starts by the index
    bool m_drift = false;    // a message was found elsewhere
    std::vector<Candidate> m_pending; // blocks within message m_i's place
    uint64_t m_pos = 0, m_lineStart = 0;
    std::string m_line; // as far as kHeadBytes
    bool m_inBlock = false, m_headCut = false;
    uint64_t m_blockStart = 0;
    std::string m_head;
};

void HeadFinder::EndLine()
{
    const std::string_view text = WithoutLineEnd(m_line);
    const bool field = IsFieldLine(text);
    // A message's declared start ends the header block before it.
    if (m_inBlock && (m_lineStart == m_expected || !(field || text.starts_with(' ') || text.starts_with('\t'))))
        EndBlock();
    if (!m_inBlock && field) {
        m_inBlock = true;
        m_head.clear();
        m_headCut = false;
        m_blockStart = m_lineStart;
    }
    if (m_inBlock && !m_headCut) {
        m_headCut = m_head.size() + m_line.size() > kHeadBytes;
        m_head += m_line.substr(0, kHeadBytes - m_head.size());
    }
    m_line.clear();
    m_lineStart = m_pos;
}

void HeadFinder::EndBlock()
{
    m_inBlock = false;
    Offer({m_blockStart, ParseHeld(m_head, m_headCut)});
}

bool Named(const Held& h) { return !h.from.empty() || !h.subject.empty(); }

void HeadFinder::Offer(const Candidate& block)
{
    const bool named = Named(block.held);
    if (m_unlisted) {
        if (named && m_held.size() < kMaxDescribed)
            m_held.push_back(block.held);
        else if (named)
            m_beyond = true;
        return;
    }
    while (m_i < m_limit) {
        if (block.at == m_expected) {
            Assign(block);
            return;
        }
        if (named && TakeConsistent(block.at))
            continue;
        const uint64_t end = m_expected + m_sizes[m_i];
        if (block.at < end) {
            if (m_pending.size() == kMaxPending)
                m_pending.erase(m_pending.begin());
            m_pending.push_back(block);
            return;
        }
        if (block.at == end)
            Missing(); // the next one starts where the index says: this one has no header
        else
            Decide();
    }
}

bool HeadFinder::TakeConsistent(uint64_t next)
{
    for (const Candidate& c : m_pending)
        if (Named(c.held) && c.at + m_sizes[m_i] == next) {
            Assign(Candidate(c));
            return true;
        }
    return false;
}

void HeadFinder::Decide()
{
    const Candidate* best = nullptr;
    auto distance = [&](const Candidate& c) { return c.at > m_expected ? c.at - m_expected : m_expected - c.at; };
    auto named = [](const Candidate& c) { return Named(c.held); };
    for (const Candidate& c : m_pending)
        if (!best || (named(c) && !named(*best)) || (named(c) == named(*best) && distance(c) < distance(*best)))
            best = &c;
    if (best)
        Assign(Candidate(*best));
    else
        Missing();
}

void HeadFinder::Assign(const Candidate& c)
{
    m_drift = m_drift || c.at != m_expected;
    m_held[m_i] = c.held;
    m_expected = c.at + m_sizes[m_i];
    ++m_i;
    m_pending.clear();
}

void HeadFinder::Missing()
{
    m_held[m_i] = Held{};
    m_expected += m_sizes[m_i];
    ++m_i;
    m_pending.clear();
}

bool HeadFinder::Finish(bool whole)
{
    if (!m_line.empty())
        EndLine();
    if (m_inBlock)
        EndBlock();
    if (m_unlisted)
        return false;
    // The last message ends where the content does.
    while (whole && m_i < m_limit && TakeConsistent(m_pos)) {}
    if (m_i < m_limit && !m_pending.empty())
        Decide();
    const bool held = whole && !m_drift && m_i == m_held.size() && m_expected == m_pos;
    for (; whole && m_i < m_limit; ++m_i)
        m_held[m_i] = Held{}; // past the end of the content
    for (; m_i < m_held.size(); ++m_i)
        m_held[m_i].cut = true; // beyond the bounds
    return held;
}

Contents FindHeads(wxInputStream& payload, const batchfile::Index& index)
{
    HeadFinder finder(index);
    std::vector<char> buf(64 * 1024);
    uint64_t read = 0;
    bool whole = false;
    while (!finder.Done() && read < kMaxReadBytes) {
        payload.Read(buf.data(), buf.size());
        const size_t n = payload.LastRead();
        finder.Feed(buf.data(), n);
        read += n;
        if (n == 0 || payload.GetLastError() != wxSTREAM_NO_ERROR) {
            whole = payload.GetLastError() == wxSTREAM_EOF;
            break;
        }
    }
    const bool held = finder.Finish(whole);
    if (index.records.empty())
        return {finder.TakeHeld(), Contents::Found::kNoIndex, !whole || finder.Done()};
    return {finder.TakeHeld(), held ? Contents::Found::kByIndex : Contents::Found::kByReading};
}

// Whether a file begins as bzip2 data does: "BZh" and the block size, a
// digit 1-9. What does not is no bzip2 at all (bunzip2 says so too).
bool Bzip2Magic(std::string_view head)
{
    return head.size() >= 4 && head.starts_with("BZh") && head[3] >= '1' && head[3] <= '9';
}

bool BeginsAsBzip2(const std::string& file)
{
    const std::optional<std::string> head = ReadHead(FromUtf8(file), 4);
    return head && Bzip2Magic(*head);
}

// The content of a kept file: decompressed when it begins as bzip2 does
// (as far as it decompresses), else the bytes as they stand.
class Unpacked {
public:
    // The stream owns the descriptor.
    explicit Unpacked(const std::string& file) : m_in(fileutil::OpenFd(file, O_RDONLY).Release())
    {
        if (m_in.IsOk() && BeginsAsBzip2(file))
            m_bz.emplace(m_in);
    }
    bool IsOk() const { return m_in.IsOk(); }
    wxInputStream& Content() { return m_bz ? static_cast<wxInputStream&>(*m_bz) : m_in; }

private:
    wxFileInputStream m_in;
    std::optional<wxBZipInputStream> m_bz;
};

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

Form FormOf(const std::string& file, uint64_t bound)
{
    const std::optional<std::string> head = ReadHead(FromUtf8(file), 4);
    if (!head)
        return Form::kUnknown;
    if (head->empty())
        return Form::kEmpty;
    if (!Bzip2Magic(*head))
        return Form::kNotBzip2;
    wxUint64 size = 0;
    switch (CBZip::Examine(FromUtf8(file), bound, size)) {
    case CBZip::Check::kUnreadable:
        return Form::kUnknown;
    case CBZip::Check::kCorrupt:
        return Form::kBrokenBzip2;
    case CBZip::Check::kOverLimit:
        return Form::kBzip2OverBound;
    case CBZip::Check::kWhole:
        break;
    }
    return Form::kBzip2;
}

std::optional<Contents> DescribeBatch(const std::string& file)
{
    batchfile::Index index;
    batchfile::Error error = batchfile::Error::kUnreadable;
    {
        Unpacked content(file);
        if (!content.IsOk())
            return std::nullopt;
        error = batchfile::ReadDownloadIndex(content.Content(), index);
    }
    if (index.records.empty()) {
        // An index that is empty, blank or no index at all: the messages are
        // looked for in all of the content, from its first byte.
        Unpacked content(file);
        if (!content.IsOk())
            return std::nullopt;
        Contents found = FindHeads(content.Content(), index);
        if (found.messages.empty())
            return std::nullopt;
        return found;
    }
    Contents contents{std::vector<Held>(index.records.size()), Contents::Found::kByIndex};
    char last = 0;
    if (error != batchfile::Error::kNone) {
        // How many the index named before its fault; where they start is unknown.
        contents.found = Contents::Found::kIndexOnly;
        for (Held& h : contents.messages)
            h.cut = true;
        return contents;
    }
    {
        Unpacked content(file);
        if (!content.IsOk() || !SkipBytes(content.Content(), static_cast<uint64_t>(index.indexBytes), last))
            return contents;
        if (HeadsAtDeclaredOffsets(content.Content(), index, contents.messages))
            return contents;
    }
    Unpacked content(file);
    if (!content.IsOk() || !SkipBytes(content.Content(), static_cast<uint64_t>(index.indexBytes), last))
        return contents;
    return FindHeads(content.Content(), index);
}

std::optional<Contents> DescribeMessageFile(const std::string& file)
{
    Unpacked content(file);
    if (!content.IsOk())
        return std::nullopt;
    const std::string head = ReadUpTo(content.Content(), kHeadBytes);
    const Held held = ParseHeld(head, head.size() == kHeadBytes);
    if (!held.readable)
        return std::nullopt;
    return Contents{{held}, Contents::Found::kByIndex};
}

namespace {

// The widest line of the notice, in characters.
constexpr size_t kWidth = 72;

// The characters of a UTF-8 text, one column each.
size_t Columns(std::string_view text)
{
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The bytes of the first `columns` characters of a UTF-8 text.
size_t BytesOf(std::string_view text, size_t columns)
{
    size_t at = 0;
    for (size_t n = 0; n < columns && at < text.size(); ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return at;
}

// The paragraph `text` as lines of at most kWidth columns, each ended by LF;
// the first begins with `first`, the others with `rest`. A word longer than
// a line goes on over the next.
std::string Wrapped(const std::string& text, const std::string& first = {}, const std::string& rest = {})
{
    std::string out, line = first;
    bool bare = true; // no word on the line yet
    size_t at = 0;
    while (at < text.size()) {
        const size_t space = std::min(text.find(' ', at), text.size());
        std::string_view word = std::string_view(text).substr(at, space - at);
        at = space + 1;
        while (!word.empty()) {
            if (Columns(line) + (bare ? 0 : 1) + Columns(word) <= kWidth) {
                line += (bare ? "" : " ") + std::string(word);
                bare = false;
                break;
            }
            if (bare) {
                const size_t fit = BytesOf(word, kWidth - Columns(line));
                line += word.substr(0, fit);
                word.remove_prefix(fit);
            }
            out += line + "\n";
            line = rest;
            bare = true;
        }
    }
    return out + line + "\n";
}

// A header value as RFC 2047 encoded words where it is not plain ASCII,
// folded so that no line grows long.
std::string HeaderValue(const std::string& utf8)
{
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= ' ' && c <= '~'; }))
        return utf8;
    constexpr size_t kChunk = 36; // 48 characters of base64
    std::string out;
    for (size_t at = 0; at < utf8.size();) {
        size_t end = std::min(at + kChunk, utf8.size());
        while (end < utf8.size() && end > at + 1 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end; // never split a character
        std::string encoded;
        CMIME::Base64Encode(utf8.data() + at, end - at, encoded);
        std::erase(encoded, '\n');
        out += (out.empty() ? "" : "\n ") + std::string("=?UTF-8?B?") + encoded + "?=";
        at = end;
    }
    return out;
}

// A path on lines of its own, indented; a path too long for one line goes
// on over the next, cut after a "/" in the second half of a line where it
// has one.
std::string PathLines(const std::string& path)
{
    const std::string indent = "    ";
    const size_t room = kWidth - indent.size();
    std::string out;
    std::string_view rest = path;
    while (Columns(rest) > room) {
        size_t cut = BytesOf(rest, room);
        const size_t slash = rest.substr(0, cut).rfind('/');
        if (slash != std::string_view::npos && slash >= cut / 2)
            cut = slash + 1;
        out += indent + std::string(rest.substr(0, cut)) + "\n";
        rest.remove_prefix(cut);
    }
    return out + indent + std::string(rest) + "\n";
}

// A text quoted for the shell.
std::string Quoted(std::string_view text)
{
    std::string q(text);
    textutil::ReplaceAll(q, "'", "'\\''");
    return "'" + q + "'";
}

// The bytes of the longest start of `text` whose quoted form takes at most
// `columns`; it ends after a "/" in its second half where it has one.
size_t QuotedFit(std::string_view text, size_t columns)
{
    size_t at = 0, used = 2, slash = 0;
    while (at < text.size()) {
        const size_t next = at + BytesOf(text.substr(at), 1);
        used += text[at] == '\'' ? 4 : 1;
        if (used > columns)
            break;
        if (text[at] == '/')
            slash = next;
        at = next;
    }
    return slash > 0 && slash >= at / 2 && at < text.size() ? slash : at;
}

// One shell command as lines of at most kWidth columns, indented, which the
// shell joins back into the command however long its words are, so that it
// can be copied from a narrow terminal and pasted: a line that goes on
// before a word ends in " \"; a quoted word too long for a line is cut into
// quoted pieces, a line ending in a piece and "\" and the next beginning
// with the next piece, nothing before it. `end` follows the last word.
struct Word {
    std::string text;
    bool quoted = true;
};
std::string CommandLines(const std::vector<Word>& words, const std::string& end = {})
{
    const std::string indent = "    ";
    std::string out, line = indent;
    bool bare = true;
    for (size_t i = 0; i < words.size(); ++i) {
        const size_t tail = i + 1 == words.size() ? Columns(end) : 2; // " \"
        std::string_view text = words[i].text;
        const std::string shown = words[i].quoted ? Quoted(text) : std::string(text);
        // A word too long for any line starts where the last one ended,
        // unless little of the line is left.
        const bool fresh = words[i].quoted && Columns(indent) + Columns(shown) + tail > kWidth
            ? Columns(line) + 1 + 16 > kWidth
            : Columns(line) + 1 + Columns(shown) + tail > kWidth;
        if (!bare && fresh) {
            out += line + " \\\n";
            line = indent;
            bare = true;
        }
        if (!bare)
            line += " ";
        while (words[i].quoted && Columns(line) + Columns(Quoted(text)) + tail > kWidth) {
            const size_t fit = QuotedFit(text, kWidth - Columns(line) - 1);
            out += line + Quoted(text.substr(0, fit)) + "\\\n";
            line.clear();
            text.remove_prefix(fit);
        }
        line += words[i].quoted ? Quoted(text) : std::string(text);
        bare = false;
    }
    return out + line + end + "\n";
}

// How to read the kept file, as what its bytes are: bzip2 uncompressed by
// bunzip2 (which, on damage, writes what comes before it and stops), and of
// bzip2 that uncompresses past the bound no more than the bound; other
// bytes copied as they are, under a name a text editor opens.
std::string HowToOpen(const Notice& n)
{
    const std::string kept = fileutil::TextAsUtf8(n.kept);
    const size_t slash = kept.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : slash == 0 ? "/" : kept.substr(0, slash);
    const std::string name = slash == std::string::npos ? kept : kept.substr(slash + 1);
    const std::string copy = (name.ends_with(".bz2") ? name.substr(0, name.size() - 4) : name) + ".txt";
    // Neither name is taken for an option.
    auto operand = [](const std::string& word) { return word.starts_with("-") ? "./" + word : word; };
    // In its folder the command names the file alone, whatever the path.
    auto command = [&](const std::vector<Word>& words) {
        return (folder.empty() ? "" : CommandLines({{"cd", false}, {folder}}, " &&")) + CommandLines(words) + "\n";
    };
    const std::vector<Word> bunzip2 = {{"bunzip2", false}, {"-c", false}, {operand(name)}, {">", false}, {copy}};
    const std::string bound = std::to_string(n.bound);
    switch (n.form) {
    case Form::kBzip2OverBound:
        // bunzip2 ends once head has all it takes.
        return Wrapped("How to read it: the file is compressed with bzip2, but uncompressed it is larger than " +
                       bound + " bytes, the most this program takes in, and uncompressed whole it could fill the "
                       "disk. This command writes only its first " + bound +
                       " bytes, uncompressed, into a copy beside it:") +
            "\n" +
            command({{"bunzip2", false}, {"-c", false}, {operand(name)}, {"|", false}, {"head", false},
                     {"-c", false}, {bound, false}, {">", false}, {copy}}) +
            Wrapped("Then open the copy in a text editor. It holds only the start of the content.");
    case Form::kBzip2:
        return Wrapped("How to read it: the file is compressed with bzip2; uncompressed, it is plain mail text. "
                       "This command writes an uncompressed copy beside it:") +
            "\n" + command(bunzip2) + Wrapped("Then open the copy in a text editor.");
    case Form::kBrokenBzip2:
        return Wrapped("How to read it: the file is compressed with bzip2, but it is damaged: it is cut short, or "
                       "a check of its content fails, so it does not uncompress whole. bunzip2 uncompresses it as "
                       "far as the damage, then reports the damage and stops. This command writes what it can "
                       "uncompress into a copy beside it:") +
            "\n" + command(bunzip2) +
            Wrapped("Then open the copy in a text editor. It holds what came before the damage, perhaps nothing, "
                    "and its last part may be garbled.");
    case Form::kNotBzip2:
        return Wrapped("How to read it: the file is not compressed mail: it is not bzip2, as mail from the mail "
                       "server should be, and it is kept just as the server sent it. This command writes a copy "
                       "ending in \".txt\" beside it:") +
            "\n" + command({{"cp", false}, {operand(name)}, {operand(copy)}}) +
            Wrapped("Then open the copy in a text editor. Any part of it that is not text shows garbled there.");
    case Form::kEmpty:
        return Wrapped("How to read it: there is nothing in it to read. The file is empty: the mail server sent "
                       "no bytes of it.");
    case Form::kUnknown:
        break;
    }
    return Wrapped("How to read it: the file could not be read when this notice was written, so what it holds is "
                   "not known. Mail from the mail server comes compressed with bzip2; if the file is, this "
                   "command writes an uncompressed copy beside it:") +
        "\n" + command(bunzip2) + Wrapped("Then open the copy in a text editor.");
}

std::string HeldLine(const Held& h, const std::string& field, const std::string& value)
{
    return field + ": " + (!value.empty() ? value : h.cut ? "(not read)" : "(none)");
}

std::string Listing(const Contents& contents)
{
    const std::vector<Held>& all = contents.messages;
    std::string text;
    if (contents.found == Contents::Found::kByReading)
        text += Wrapped("Its index of messages did not match its content, so the messages below were found by "
                        "reading the content for where each header begins, near where the index puts it. This "
                        "cannot be sure: a message may be missing, or shown with the header of another.") +
            "\n";
    else if (contents.found == Contents::Found::kIndexOnly)
        text += Wrapped("Its index of messages is damaged: it named " + std::to_string(all.size()) +
                        " before the damage. Where they start in the content is not known, so their headers "
                        "were not read.") +
            "\n";
    else if (contents.found == Contents::Found::kNoIndex)
        text += Wrapped("Its index of messages named none, so the messages below were found by reading the "
                        "content for where each header begins. This cannot be sure: a message may be missing, "
                        "or one may be shown that was only quoted in another.") +
            "\n";
    const std::string count = std::to_string(all.size()) + (all.size() == 1 ? " message" : " messages");
    text += contents.more ? "It was read only in part. It held at least " + count + ":\n" : "It held " + count + ":\n";
    const size_t shown = std::min(all.size(), kMaxDescribed);
    for (size_t i = 0; i < shown; ++i) {
        const Held& h = all[i];
        const std::string number = "  " + std::to_string(i + 1) + ". ";
        const std::string under(number.size(), ' ');
        if (h.readable)
            text += Wrapped(HeldLine(h, "From", h.from), number, under + "    ") +
                Wrapped(HeldLine(h, "Subject", h.subject), under, under + "    ");
        else if (h.cut)
            text += number + "(not read)\n";
        else if (contents.found == Contents::Found::kByReading)
            text += number + "(no header found near where the index puts it)\n";
        else
            text += number + "(its header could not be read)\n";
    }
    if (all.size() > shown)
        text += "  and " + std::to_string(all.size() - shown) + " more.\n";
    return text;
}

} // namespace

std::string NoticeMail(const Notice& n)
{
    const std::string what = Shown(n.what), who = Shown(n.identity);
    std::string m = "Date: " + n.date + "\nFrom: Mail transfer <mailer-daemon@localhost>\nTo: " + n.address +
        "\nSubject: " + HeaderValue("Mail kept aside: " + what + " was refused twice") + "\nMessage-ID: <" +
        n.messageId + ">\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
        "Content-Transfer-Encoding: 8bit\n\n";
    m += Wrapped("The mail server sent mail for " + who +
                 " that this program could not take in. It was refused twice and is now kept aside, so that the "
                 "rest of the mail can come.") +
        "\n";
    m += Wrapped("What happened: the mail server sent " + what + " for " + who +
                 " at two transfers in a row, and both times this program refused it. Left on the server, it "
                 "would have come again at every transfer, with all later mail waiting behind it. So it was "
                 "acknowledged: the server no longer holds it.") +
        "\n";
    m += Wrapped("The technical reason: " + Shown(n.why) + ".") + "\n";
    m += "Its bytes, as they came, are kept in:\n\n" + PathLines(fileutil::TextAsUtf8(n.kept)) + "\n";
    m += HowToOpen(n) + "\n";
    if (n.contents)
        m += Listing(*n.contents);
    else
        m += Wrapped("No mail header could be found in it, so it cannot be told which messages it held.");
    m += "\n" + Wrapped("Ask the senders to send again what you need of it.") + "\n";
    m += Wrapped("This notice was written by the mail transfer on this computer; it did not come from the mail "
                 "server.");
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
        !a.ReadUint32(marks))
        return false;
    if (item.source != refusal::kBatch)
        item.source = refusal::kMessageFileSource;
    if (marks > MostMarks(item.source))
        return false;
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
    // A record we cannot read is not saved over either (SaveArchiveFile).
    if (storeguard::LoadRefused(ToUtf8(m_path)))
        return items;
    const std::optional<std::string> bytes = ReadHead(m_path, kMaxRecordBytes);
    if (!bytes)
        return items;
    wxMemoryInputStream mem(bytes->data(), bytes->size());
    wxArchive a(mem, 0, wxEmptyString);
    wxUint32 version = 0, count = 0;
    if (!ReadStoreHead(a, kMagic, version, count) || version != kFormatVersion)
        return items;
    for (wxUint32 i = 0; i < count && i < refusal::kMaxNoted + refusal::kMaxNotedFiles; ++i) {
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
    return Judge(std::vector<refusal::Content>{now}).front();
}

std::vector<refusal::Verdict> CRefusedContent::Judge(const std::vector<refusal::Content>& now) const
{
    std::lock_guard<std::mutex> lock(g_recordLock);
    return refusal::Judge(Load(), now);
}

bool CRefusedContent::Note(const refusal::Content& now) { return Note(std::vector<refusal::Content>{now}); }

bool CRefusedContent::Note(const std::vector<refusal::Content>& now)
{
    if (std::all_of(now.begin(), now.end(), [](const refusal::Content& c) { return c.marks.empty(); }))
        return true; // nothing to save
    std::lock_guard<std::mutex> lock(g_recordLock);
    return Save(refusal::Note(Load(), now));
}

void CRefusedContent::Forget(const refusal::Content& acknowledged)
{
    Forget(std::vector<refusal::Content>{acknowledged});
}

void CRefusedContent::Forget(const std::vector<refusal::Content>& acknowledged)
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
    if (!datafolders::MakePrivate(folder))
        return {};
    // The local names of received mail: text (bytes that are not UTF-8 read
    // as Latin-1), so that the notice names the very file; a name taken gets
    // its number before the extension ("server.x-1.bz2").
    auto nameFor = [&](int i) { return fileutil::JoinPath(folder, localname::LocalName(name, i)); };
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
