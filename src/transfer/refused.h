// Settling what the server sends that is refused before "ACK": a message
// file that does not decompress or is over its bound, a download batch whose
// index does not match its messages. The first refusal leaves the content on
// the server. But the server sends it again at every transfer, and all later
// mail of the identity waits behind it, so each refusal is remembered
// ("refused.dat" in the transfer's folder, saved atomically) and the same
// content refused a second time is settled: its raw bytes are kept aside in
// the data folder's "Refused" folder, the caller acknowledges it, and a
// notice in the identity's mailbox says what was kept where.
//
// The rule is one pure verdict (namespace refusal) over what identifies the
// content, with its log lines; CRefusedContent keeps the record and the
// kept files. Where it is carried out:
// - CMailPro::UnpackDownload and RefuseBatch (mailpro.cpp): a download batch.
//   Its identity is what stays the same when the server builds the batch
//   anew from all waiting mail (ByIndex), or, when its bytes may have been
//   damaged on the way, those very bytes (ByBytes). Receive forgets the
//   refusals a batch acknowledged whole covers.
//   A batch whose index names nothing it could be known by is known by its
//   bytes as well: every refused content has an identity.
// - CMailRegular::CheckWindow, KeepSettledAside and Receive
//   (mailregular.cpp): a message file of a window, by its bytes alone,
//   whatever name it is listed under.
// Both log the same lines in the same order: RefusedLine; then on a first
// refusal NotAcknowledgedLine, on a second SettledLine before "ACK" goes.
// A failure here (the disk, a file that cannot be read) is never a refusal:
// the callers end the attempt without noting anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <wx/string.h>

#include "transfer/transferlimits.h"

namespace refusal {

// The name a download batch comes and is kept under.
inline constexpr const char* kBatch = "server.x.bz2";

// What refused content came as. A message file is not known by the name it
// is listed under: the server may list the same bytes under another name
// at every listing.
enum class Kind { kBatch, kMessageFile };

// What identifies refused content: the identity it came for, what it came
// as (the kind's own text: kBatch, or kMessageFileSource), and marks (MD5
// digests in hexadecimal, sorted) that stay the same for as long as the
// server holds that content. Every field is valid UTF-8 and bounded: an
// identity longer than kMaxIdentityBytes is known by a digest of it.
inline constexpr const char* kMessageFileSource = "message file";
inline constexpr size_t kMaxIdentityBytes = 256;
struct Content {
    std::string identity; // lower case
    std::string source;
    std::vector<std::string> marks;
    bool operator==(const Content&) const = default;
};

// Content known by its bytes alone, as far as they were read: what may have
// been damaged on the way is only the same content when it is the same
// bytes. No marks when the digest is empty (the file could not be read).
Content ByBytes(const std::string& identity, Kind kind, const std::string& digest, int64_t size);
// A download batch whose every bzip2 check held: its bytes are the
// server's own, and what stays the same when the server builds it anew
// with more mail is the index lines of the mail it held before, one mark
// each (the line refused included).
Content ByIndex(const std::string& identity, const std::vector<std::string>& indexLines);

enum class Verdict {
    kRefuse, // noted; not acknowledged, so the server sends it again
    kSettle, // refused before: kept aside and acknowledged
};

// kSettle when `noted` holds a refusal of the same identity and source all
// of whose marks are among those of `now`: what was refused then is still
// there, and refused again. Content without marks is never settled.
Verdict Judge(const std::vector<Content>& noted, const Content& now);
// The verdict on each of `now` (a window's files), in their order.
std::vector<Verdict> Judge(const std::vector<Content>& noted, const std::vector<Content>& now);

// The most marks kept of a refusal, and the most refusals kept: of download
// batches kMaxNoted, of message files (known by one mark each) as many as
// one window of the longest listing holds, so that the refusals of one
// window never push out one another before it comes again. A noted batch
// keeps the smallest of its marks: wherever all of its marks are found
// again, these are too.
inline constexpr size_t kMaxMarks = 64;
inline constexpr size_t kMaxNoted = 200;
inline constexpr size_t kMaxNotedFiles = transferlimits::kMaxListingEntries;
// The record once `now` is noted; of each kind the oldest refusals go first.
std::vector<Content> Note(std::vector<Content> noted, const Content& now);
// The record once all of `now` (a window's refusals) are noted, together:
// as many of them as the bounds hold are kept.
std::vector<Content> Note(std::vector<Content> noted, const std::vector<Content>& now);
// The record once the server was told it may drop `acknowledged` (settled,
// or received whole): the refusals of the same identity and source that it
// covers are forgotten.
std::vector<Content> Forget(std::vector<Content> noted, const Content& acknowledged);
std::vector<Content> Forget(std::vector<Content> noted, const std::vector<Content>& acknowledged);

// --- log lines
// A name from the server as a log line shows it: valid UTF-8, with control
// characters and the backslash escaped ("\r", "\x01", "\\"), so that
// a name never breaks a line or passes for other text.
std::string LoggedName(std::string_view name);
// "Refused <what>: <why>"; `what` is shown as LoggedName shows a name.
std::string RefusedLine(const std::string& what, const std::string& why);
// Why an attempt with refused content ends: it is not acknowledged.
std::string NotAcknowledgedLine(const std::string& what);
std::string SettledLine(const std::string& what, const std::string& why, const std::string& kept);
std::string KeepAsideFailedLine(const std::string& what);
inline constexpr const char* kNotNotedLine = "Could not note the refusal; it is refused again next time";

// --- the notice in the identity's mailbox
// A message of kept content, as far as its header reads.
struct Held {
    std::string from, subject; // "" when not there
    bool readable = false;     // its header could be read
    bool cut = false;          // a read bound stopped before the rest of its header (or all of it)
};
// The messages kept content held, as far as it reads.
struct Contents {
    enum class Found {
        kByIndex,   // where its index puts them
        kByReading, // its index does not hold: each found where a header starts, near where the index puts it
        kIndexOnly, // its index is damaged: only how many it named before the damage
        kNoIndex,   // its index names none: each found where a header with a sender or subject starts
    };
    std::vector<Held> messages;
    Found found = Found::kByIndex;
    bool more = false; // kNoIndex: read only in part (a bound, or damage): it may hold more
};
// What a kept file is, by its own bytes, whatever it was refused for:
// mail from the server should be bzip2, but refused content may not be.
enum class Form {
    kUnknown,        // it could not be read to tell
    kBzip2,          // whole bzip2 data of at most the bound
    kBrokenBzip2,    // it begins as bzip2 does, but is cut short or fails a check
    kNotBzip2,       // bytes that do not begin as bzip2 does: kept as they came
    kEmpty,          // no bytes at all
    kBzip2OverBound, // bzip2 that uncompresses to more than the bound
};
// At most `bound` + 1 bytes are uncompressed to tell: sound bzip2 that
// gives more is kBzip2OverBound, whatever follows.
Form FormOf(const std::string& file, uint64_t bound);
struct Notice {
    std::string identity, address; // the mailbox's owner and its address
    std::string what, why;         // as the log says
    std::string kept;              // the path of the kept file
    Form form = Form::kUnknown;    // what the kept file is (FormOf)
    // The bound `form` was judged against: the most the command of the
    // notice writes of content that uncompresses past it.
    uint64_t bound = transferlimits::kMaxMessageBytes;
    // What it held; nothing when its content does not read at all.
    std::optional<Contents> contents;
    std::string date; // RFC 5322
    std::string messageId;
};
// The whole notice mail, lines ended by LF.
std::string NoticeMail(const Notice& notice);
// A date as mail headers write it, in UTC.
std::string MailDate(int64_t unixTime);

// What a kept file held, read within fixed bounds: a download batch (index,
// then the messages' headers at the offsets it declares; where those do not
// hold, or the index names none, the headers found in its content), or one
// message file. Content that begins as bzip2 does is read decompressed,
// as far as it decompresses; any other is read as it stands. Nothing when
// nothing of it reads.
inline constexpr size_t kMaxDescribed = 500;
std::optional<Contents> DescribeBatch(const std::string& file);
std::optional<Contents> DescribeMessageFile(const std::string& file);

} // namespace refusal

// The record of refusals and the folder of kept content.
class CRefusedContent {
public:
    // The record in the transfer's folder `transferDir`.
    explicit CRefusedContent(const wxString& transferDir);

    refusal::Verdict Judge(const refusal::Content& now) const;
    // The verdicts on a window's files, from one reading of the record.
    std::vector<refusal::Verdict> Judge(const std::vector<refusal::Content>& now) const;
    // Remembers a refusal, or a window's refusals at once; false only when
    // the record could not be saved. Content without marks cannot be told
    // again and is not noted.
    bool Note(const refusal::Content& now);
    bool Note(const std::vector<refusal::Content>& now);
    // Forgets the refusals `acknowledged` covers.
    void Forget(const refusal::Content& acknowledged);
    void Forget(const std::vector<refusal::Content>& acknowledged);

    // Moves `file` (received as `name` for `identity`) into the identity's
    // folder of refused content in the data folder, under a fresh name,
    // never replacing a file: a name taken gets "-1", "-2", ... before its
    // extension ("server.x-1.bz2"). The path it has now, or "" on failure
    // (the file then stays where it was).
    static std::string KeepAside(const std::string& file, const wxString& identity, const std::string& name);

    // The most of the record's file that is read. What Save writes stays
    // well within it (kMaxNoted refusals of batches and kMaxNotedFiles of
    // message files, of bounded fields: under 9 MB); a file over it, written
    // some other way, is read as far as the bound.
    static constexpr size_t kMaxRecordBytes = 16u << 20;

private:
    std::vector<refusal::Content> Load() const;
    bool Save(const std::vector<refusal::Content>& items) const;

    wxString m_path;
};
