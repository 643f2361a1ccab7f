// The record line of the transfer's batches: a header line "name size"
// (more fields may follow the size), then, in a batch file, the record's
// bytes. The upload batch ("client.x") interleaves header lines and bytes;
// the download batch puts all header lines first (its index), ends them
// with a line without a name and then gives the bytes in index order; the
// per-message listing sends header lines alone.
//
// One writer (a record from a file or from bytes, cut out again when the
// file changed while it was copied) and one reader: ParseLine is the only
// parser of a header line, and Reader walks the header lines of a stream
// within the bounds of its kind of batch. ReadDownloadIndex reads the index
// of a download batch within its fixed bounds, so that what it declares can
// bound the decompression of the rest before any of it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileutil.h"
#include "transfer/transferlimits.h"

class wxInputStream;

namespace batchfile {

struct Record {
    std::string name;
    int64_t size = 0;
    std::string rest;     // the fields after the size, as written; "" for a plain "name size"
    std::string sizeText; // the size field as written, also when it is refused
};

// What a reader accepts of one kind of batch.
struct Limits {
    std::size_t maxLineBytes;    // one header line, without its end
    std::size_t maxNameBytes;    // the name field
    std::uint64_t maxSize;       // the size field
    std::size_t maxRecords;      // header lines with a name
    std::uint64_t maxIndexBytes; // everything read up to the end of the index; 0: no bound
};

inline constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();

// The index at the head of a download batch.
inline constexpr Limits kDownloadIndex = {transferlimits::kMaxIndexLineBytes, kNoBound,
                                          transferlimits::kMaxMessageBytes, transferlimits::kMaxBatchMessages,
                                          transferlimits::kMaxIndexBytes};
// The per-message listing ("get"); its lines come through the link's line
// reader, which never hands over more than a line buffer.
inline constexpr Limits kListing = {transferlimits::kMaxIndexLineBytes, kNoBound,
                                    transferlimits::kMaxCompressedMessageBytes, transferlimits::kMaxListingEntries, 0};
// The upload batch this program wrote itself, read again to acknowledge it:
// sizes up to the largest file the transfer moves (CMail::kMaxFileSize).
inline constexpr Limits kUploadBatch = {8192, 4096, 0x7FFFFFFF, kNoBound, 0};

enum class Error {
    kNone,
    kEnd,            // a line whose first field is empty, or the end of the stream
    kUnreadable,     // the stream failed (corrupt or cut-short bzip2)
    kLineTooLong,    // a line over maxLineBytes
    kNameTooLong,    // a name over maxNameBytes
    kNoSize,         // a name without a size field
    kBadSize,        // a size field that is not a plain decimal
    kSizeTooLarge,   // a size over maxSize
    kTooManyRecords, // more than maxRecords
    kIndexTooLarge,  // more than maxIndexBytes
};

// The header line as written, without its line end: "name size[ rest]".
std::string RecordLine(const std::string& name, int64_t size, const std::string& rest = {});

// Splits one header line (without its line end). Fields are separated by
// one or more blanks (a tab is part of a field); blanks before the name are
// skipped. The size is a plain decimal of at most limits.maxSize. kEnd for
// a line of blanks or an empty one. The name and the size field as written
// are kept in `record` also when the size is refused.
Error ParseLine(std::string_view line, const Limits& limits, Record& record);

// Reads header lines from a stream. A line ends with LF, CR LF or CR, or at
// the end of the stream.
class Reader {
public:
    Reader(wxInputStream& in, const Limits& limits);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next header line. After kEnd, Offset() is where the bytes of an
    // index's records start.
    Error Next(Record& record);
    // Passes over the bytes of the record just read (the upload batch's
    // layout); false when the stream ends first.
    bool Skip(int64_t bytes);
    // Hands the bytes of the record just read to `take`, piece by piece;
    // false when the stream ends first (or fails: then so does Failed()).
    bool Read(int64_t bytes, const std::function<void(std::string_view)>& take);
    bool Failed() const;
    // Bytes of the stream consumed so far.
    int64_t Offset() const { return m_offset; }

private:
    class Bytes;
    Error ReadLine(std::string& line);

    std::unique_ptr<Bytes> m_bytes;
    const Limits m_limits;
    int64_t m_offset = 0;
    std::size_t m_records = 0;
};

// The index at the head of a download batch.
struct Index {
    std::vector<Record> records;
    int64_t indexBytes = 0; // where the messages start
    int64_t declared = 0;   // the sizes added up
    // The line that ended the index with an error, as far as it was split
    // (empty for a line too long or a stream that failed).
    Record refused;
    int64_t Total() const { return indexBytes + declared; }
};

// Reads the index from the start of `in` (it may read on past the index's
// end) within kDownloadIndex. kNone when the index ended, at a line whose
// first field is empty or at the end of the stream; any other error refuses
// the batch.
Error ReadDownloadIndex(wxInputStream& in, Index& index);
// Why a download batch whose index gave `error` is refused
// ("its index is too large", ...).
const char* DescribeIndexError(Error error);

// Writes a batch file record by record.
class Writer {
public:
    enum class Added {
        kAdded,
        kNotOpened, // the source could not be opened, or is a link: nothing was written
        kCutOut,    // the source did not give `size` bytes: the record was taken out again
        kBroken,    // and taking it out failed
        kNotWritten, // the batch could not be written (WriteError()): the record was taken out again
    };

    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Creates (or empties) the file, owner-only; false when it cannot.
    bool Create(const std::string& path);
    // The header line, then exactly `size` bytes of the file `source`,
    // copied in blocks while `cancelled` says no. A `source` listed inside
    // the folder `folder` is opened from it, through no link
    // (fileutil::OpenRegularBelow). kNotOpened leaves errno as the open
    // left it.
    Added AddFile(const std::string& line, const std::string& source, int64_t size,
                  const std::function<bool()>& cancelled, const std::string& folder = {});
    // The header line, then `bytes`.
    bool AddBytes(const std::string& line, std::string_view bytes);
    // Flushes the file to the disk and closes it; false when that fails.
    bool Finish();
    // The errno of the first write of the batch that failed (ENOSPC: the
    // disk is full); 0 while none has.
    int WriteError() const { return m_writeError; }

private:
    // WriteAll into the batch, keeping the errno of a failure.
    bool Put(std::string_view bytes);

    fileutil::UniqueFd m_fd;
    int m_writeError = 0;
};

} // namespace batchfile
