// The batch record line: arbitrary bytes through the one reader of header
// lines, with the bounds of each kind of batch. The first byte chooses the
// kind (download index, per-message listing, upload batch); the rest is the
// batch. Whatever the reader hands out keeps within those bounds, and
// every record's line parses again to the same record.
#include <cstdlib>
#include <string>
#include <wx/mstream.h>

#include "fuzzenv.h"
#include "transfer/batchfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    if (size == 0)
        return 0;
    static const batchfile::Limits* const kKinds[] = {&batchfile::kDownloadIndex, &batchfile::kListing,
                                                      &batchfile::kUploadBatch};
    const batchfile::Limits& limits = *kKinds[data[0] % 3];
    // Records and bytes interleave in the upload batch only.
    const bool interleaved = &limits == &batchfile::kUploadBatch;
    wxMemoryInputStream in(data + 1, size - 1);
    batchfile::Reader reader(in, limits);
    batchfile::Record record;
    std::size_t records = 0;
    for (;;) {
        const batchfile::Error error = reader.Next(record);
        fuzzenv::Check(reader.Offset() >= 0 && static_cast<std::size_t>(reader.Offset()) <= size - 1);
        if (error != batchfile::Error::kNone)
            break;
        ++records;
        fuzzenv::Check(records <= limits.maxRecords);
        fuzzenv::Check(!record.name.empty() && record.name.size() <= limits.maxNameBytes);
        fuzzenv::Check(record.name.find(' ') == std::string::npos);
        fuzzenv::Check(record.size >= 0 && static_cast<std::uint64_t>(record.size) <= limits.maxSize);
        fuzzenv::Check(limits.maxIndexBytes == 0 || static_cast<std::uint64_t>(reader.Offset()) <= limits.maxIndexBytes);
        batchfile::Record again;
        fuzzenv::Check(batchfile::ParseLine(batchfile::RecordLine(record.name, record.size, record.rest), limits, again) ==
              batchfile::Error::kNone);
        fuzzenv::Check(again.name == record.name && again.size == record.size && again.rest == record.rest);
        if (interleaved && !reader.Skip(record.size))
            break;
    }
    return 0;
}
