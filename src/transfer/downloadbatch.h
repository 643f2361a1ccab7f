// The download batch of the block-restart generation, decompressed: an index
// of "name size" lines up to the first line without a name, then the
// messages' bytes in index order. The index is read within fixed bounds
// (transferlimits.h), so what it declares can bound the decompression of the
// rest before any of it is written.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// A safe base name of at most kMaxLocalNameBytes for a listed name; a longer
// one is cut at a character boundary and keeps its extension. Empty when
// nothing of the name is usable.
std::string LocalName(std::string_view listed);

// Gives each listed name a local name that no earlier one got and that
// `taken` does not report, in time linear in the number of names: each
// base name remembers the next suffix to try.
class NamePicker {
public:
    explicit NamePicker(std::function<bool(const std::string&)> taken) : m_taken(std::move(taken)) {}
    std::string Pick(std::string_view listed);

private:
    std::function<bool(const std::string&)> m_taken;
    std::unordered_set<std::string> m_used;
    std::unordered_map<std::string, long> m_next;
};

} // namespace downloadbatch
