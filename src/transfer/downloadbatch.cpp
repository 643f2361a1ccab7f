/*
 * Reads the download index with batchfile's reader under the download-index bounds, collecting
 * entries and adding up their sizes. It then folds batchfile's finer errors into the smaller
 * IndexError set, and Describe gives the words for each.
 */
#include "transfer/downloadbatch.h"

#include "transfer/batchfile.h"

namespace downloadbatch {

namespace {

IndexError IndexErrorOf(batchfile::Error error)
{
    using batchfile::Error;
    switch (error) {
    case Error::kNone:
    // kEnd is the index's normal end, so it reports no error, just as kNone does.
    case Error::kEnd: return IndexError::kNone;
    case Error::kUnreadable: return IndexError::kUnreadable;
    case Error::kLineTooLong:
    case Error::kNameTooLong: return IndexError::kLineTooLong;
    case Error::kNoSize:
    case Error::kBadSize: return IndexError::kBadSize;
    case Error::kSizeTooLarge: return IndexError::kMessageTooLarge;
    case Error::kTooManyRecords: return IndexError::kTooManyEntries;
    case Error::kIndexTooLarge: return IndexError::kIndexTooLarge;
    }
    // Reached only for a value outside the listed enumerators; such a value is treated as
    // unreadable.
    return IndexError::kUnreadable;
}

} // namespace

IndexError ReadIndex(wxInputStream& in, Index& index)
{
    // Clears any earlier result. On an error, the entries read before it stay in `index`.
    index = Index();
    batchfile::Reader reader(in, batchfile::kDownloadIndex);
    batchfile::Record record;
    batchfile::Error error;
    while ((error = reader.Next(record)) == batchfile::Error::kNone) {
        index.entries.push_back({std::move(record.name), record.size});
        index.declared += record.size;
    }
    // Taken after the loop, whether the loop stopped at the index's end or at an error, so Total()
    // adds the declared sizes to this offset.
    index.indexBytes = reader.Offset();
    return IndexErrorOf(error);
}

const char* Describe(IndexError error)
{
    switch (error) {
    case IndexError::kNone: return "no error";
    case IndexError::kUnreadable: return "it does not decompress";
    case IndexError::kLineTooLong: return "an index line is too long";
    case IndexError::kBadSize: return "an index line has no size";
    case IndexError::kMessageTooLarge: return "a message is larger than any the transfer accepts";
    case IndexError::kTooManyEntries: return "its index lists too many messages";
    case IndexError::kIndexTooLarge: return "its index is too large";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown error";
}

} // namespace downloadbatch
