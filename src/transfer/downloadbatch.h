// The download batch of the block-restart generation, decompressed: an index
// of record lines ("name size") up to the first line without a name, then
// the messages' bytes in index order. The index is read within the bounds of
// a download index (batchfile::kDownloadIndex), so what it declares can
// bound the decompression of the rest before any of it is written.
#pragma once

#include <string>
#include <vector>

#include "transfer/mail.h"

class wxInputStream;

namespace downloadbatch {

struct Index {
    std::vector<ReceiveEntry> entries;
    int64_t indexBytes = 0; // where the messages start
    int64_t declared = 0;   // the sizes added up
    int64_t Total() const { return indexBytes + declared; }
};

enum class IndexError {
    kNone,
    kUnreadable,      // the stream failed (corrupt or cut-short bzip2)
    kLineTooLong,     // a line over kMaxIndexLineBytes
    kBadSize,         // a name without a decimal size
    kMessageTooLarge, // a size over kMaxMessageBytes
    kTooManyEntries,  // more than kMaxBatchMessages
    kIndexTooLarge,   // more than kMaxIndexBytes
};

// Reads the index from the start of `in` (it may read on past the index's
// end). Fields are separated by blanks; a line ends with LF, CR LF or CR;
// the index ends at a line whose first field is empty, or at the end.
IndexError ReadIndex(wxInputStream& in, Index& index);
const char* Describe(IndexError error);

} // namespace downloadbatch
