// The index of a download batch read within its bounds.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "transfer/downloadbatch.h"
#include "transfer/transferlimits.h"

using downloadbatch::IndexError;

namespace {

struct Read {
    IndexError error;
    downloadbatch::Index index;
};

Read ReadText(const std::string& text)
{
    wxMemoryInputStream in(text.data(), text.size());
    Read r;
    r.error = downloadbatch::ReadIndex(in, r.index);
    return r;
}

std::string Entries(const downloadbatch::Index& index)
{
    std::string out;
    for (const ReceiveEntry& e : index.entries)
        out += "[" + e.name + " " + std::to_string(e.size) + "]";
    return out;
}

TEST(DownloadIndex, ReadsWithinItsBounds)
{
    using namespace transferlimits;
    struct Case {
        std::string name;
        std::string text;
        IndexError error;
        std::string entries;
        int64_t indexBytes;
    };
    const std::string huge = std::to_string(kMaxMessageBytes + 1);
    const std::vector<Case> cases = {
        {"two lines and the end line", "a 100\nb 250\n\nPAYLOAD", IndexError::kNone, "[a 100][b 250]", 13},
        {"CR LF and CR endings", "a 1\r\nb 2\r\r\nX", IndexError::kNone, "[a 1][b 2]", 11},
        {"blank line of spaces ends it", "a 1\n   \nX", IndexError::kNone, "[a 1]", 8},
        {"more blanks, extra fields", "  a   7  x y\n\n", IndexError::kNone, "[a 7]", 14},
        {"ends at the end of the file", "a 1\nb 2", IndexError::kNone, "[a 1][b 2]", 7},
        {"empty batch", "", IndexError::kNone, "", 0},
        {"a tab is no separator", "a\t1\n\n", IndexError::kBadSize, "", 0},
        {"no size", "a\n\n", IndexError::kBadSize, "", 0},
        {"size not decimal", "a 12x\n\n", IndexError::kBadSize, "", 0},
        {"negative size", "a -1\n\n", IndexError::kBadSize, "", 0},
        {"largest message", "a " + std::to_string(kMaxMessageBytes) + "\n\n", IndexError::kNone,
         "[a " + std::to_string(kMaxMessageBytes) + "]", 13},
        {"message too large", "a " + huge + "\n\n", IndexError::kMessageTooLarge, "", 0},
        {"size past 64 bits", "a 99999999999999999999999\n\n", IndexError::kMessageTooLarge, "", 0},
        {"line at the limit", std::string(kMaxIndexLineBytes - 2, 'n') + " 1\n\n", IndexError::kNone,
         "[" + std::string(kMaxIndexLineBytes - 2, 'n') + " 1]", static_cast<int64_t>(kMaxIndexLineBytes) + 2},
        {"line over the limit", std::string(kMaxIndexLineBytes - 1, 'n') + " 1\n\n", IndexError::kLineTooLong, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = ReadText(c.text);
        EXPECT_EQ(r.error, c.error);
        // Names and sizes are only compared on success, because what a failed read leaves in the
        // index is not part of the expectation.
        if (c.error == IndexError::kNone) {
            EXPECT_EQ(Entries(r.index), c.entries);
            EXPECT_EQ(r.index.indexBytes, c.indexBytes);
        }
    }
}

TEST(DownloadIndex, TooManyEntriesOrTooManyBytes)
{
    using namespace transferlimits;
    std::string many;
    for (size_t i = 0; i < kMaxBatchMessages; ++i)
        many += "a 0\n";
    const Read atLimit = ReadText(many + "\n");
    EXPECT_EQ(atLimit.error, IndexError::kNone);
    EXPECT_EQ(atLimit.index.entries.size(), kMaxBatchMessages);
    EXPECT_EQ(ReadText(many + "a 0\n\n").error, IndexError::kTooManyEntries);

    // Long lines reach the byte bound before the count.
    const std::string line = std::string(4000, 'n') + " 1\n";
    std::string big;
    while (big.size() <= kMaxIndexBytes)
        big += line;
    EXPECT_EQ(ReadText(big + "\n").error, IndexError::kIndexTooLarge);
}

TEST(DownloadIndex, SizesAddUp)
{
    const Read r = ReadText("a 100\nb 250\n\n");
    EXPECT_EQ(r.index.declared, 350);
    EXPECT_EQ(r.index.Total(), 13 + 350);
}

} // namespace
