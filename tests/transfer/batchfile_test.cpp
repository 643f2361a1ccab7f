// The batch record line: the one parser with the bounds of each kind of
// batch, the writer's records (a source that changes while it is copied is
// taken out again), the reader walking an upload batch record by record and
// the index of a download batch read within its bounds.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include "support/testenv.h"
#include "support/tools.h"
#include "transfer/batchfile.h"
#include "transfer/transferlimits.h"

using batchfile::Error;
using namespace std::string_literals;

namespace {

// Each case parses one line under one set of bounds and renders what the record holds: a parsed
// record as name, size and rest; a refused size as the name and the size's text as it stood; and
// nothing where no name was kept (the end, or a name over its bound).
TEST(BatchFile, ParseLineWithTheBoundsOfEachKind)
{
    using namespace transferlimits;
    struct Case {
        std::string name;
        // Points at one of the three bound sets below, so the same line can pass under one and
        // fail under another.
        const batchfile::Limits* limits;
        std::string line;
        Error error;
        std::string record; // "[name|size|rest]" when parsed, "[name|sizeText]" when the size is refused
    };
    const batchfile::Limits* index = &batchfile::kDownloadIndex;
    const batchfile::Limits* listing = &batchfile::kListing;
    const batchfile::Limits* upload = &batchfile::kUploadBatch;
    // The listing's largest size as text: a listing accepts it, but a download index refuses it,
    // so the index's bound lies below the listing's.
    const std::string maxListed = std::to_string(kMaxCompressedMessageBytes);
    // Blanks around and between fields are dropped, only a space separates fields (a tab stays in
    // the name), and a size takes decimal digits only, with no sign; a value past 64 bits counts
    // as too large rather than bad.
    const std::vector<Case> cases = {
        {"mail record", upload, "one.Mail 5", Error::kNone, "[one.Mail|5|]"},
        {"transfer record keeps its fields", upload, "a.txt 3 email x@y o@p Daily  report", Error::kNone,
         "[a.txt|3|email x@y o@p Daily  report]"},
        {"blanks before and between", index, "   a    7   ", Error::kNone, "[a|7|]"},
        {"a tab belongs to the name", index, "a\tb 7", Error::kNone, "[a\tb|7|]"},
        {"empty line ends", index, "", Error::kEnd, ""},
        {"line of blanks ends", listing, "    ", Error::kEnd, ""},
        {"name without size", listing, "m1.bz2", Error::kNoSize, "[m1.bz2|]"},
        {"negative size", listing, "m1.bz2 -7", Error::kBadSize, "[m1.bz2|-7]"},
        {"sign", listing, "m1.bz2 +7", Error::kBadSize, "[m1.bz2|+7]"},
        {"size with letters", index, "a 12x", Error::kBadSize, "[a|12x]"},
        {"size glued to a tab", index, "a 12\tx", Error::kBadSize, "[a|12\tx]"},
        {"largest listed file", listing, "m " + maxListed, Error::kNone, "[m|" + maxListed + "|]"},
        {"listed file too large", listing, "m1.bz2 2000000000", Error::kSizeTooLarge, "[m1.bz2|2000000000]"},
        {"the same size is no message", index, "m " + maxListed, Error::kSizeTooLarge, "[m|" + maxListed + "]"},
        {"size past 64 bits", upload, "a 99999999999999999999999", Error::kSizeTooLarge, "[a|99999999999999999999999]"},
        {"largest upload record", upload, "a 2147483647", Error::kNone, "[a|2147483647|]"},
        {"upload name at its bound", upload, std::string(4096, 'n') + " 1", Error::kNone,
         "[" + std::string(4096, 'n') + "|1|]"},
        {"upload name over its bound", upload, std::string(4097, 'n') + " 1", Error::kNameTooLong, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        batchfile::Record r;
        EXPECT_EQ(batchfile::ParseLine(c.line, *c.limits, r), c.error);
        std::string got;
        // Error cases whose record kept no name leave got empty, which is why the end cases and
        // the over-long name expect "".
        if (c.error == Error::kNone)
            got = "[" + r.name + "|" + std::to_string(r.size) + "|" + r.rest + "]";
        else if (!r.name.empty())
            got = "[" + r.name + "|" + r.sizeText + "]";
        EXPECT_EQ(got, c.record);
    }
}

// RecordLine joins name, size and an optional rest with single spaces, and ParseLine under the
// upload bounds gives the same three fields back, so a writer's header and a reader's parse agree.
TEST(BatchFile, RecordLineReadsBack)
{
    EXPECT_EQ(batchfile::RecordLine("one.Mail", 5), "one.Mail 5");
    EXPECT_EQ(batchfile::RecordLine("anna@x", 4, "fetch 0 1 7"), "anna@x 4 fetch 0 1 7");
    batchfile::Record r;
    ASSERT_EQ(batchfile::ParseLine(batchfile::RecordLine("anna@x", 4, "fetch 0 1 7"), batchfile::kUploadBatch, r),
              Error::kNone);
    EXPECT_EQ(r.name, "anna@x");
    EXPECT_EQ(r.size, 4);
    EXPECT_EQ(r.rest, "fetch 0 1 7");
}

// Keeps its files under the test home folder and walks an upload batch record by record, the way a
// receiver reads it.
class BatchWriter : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return testenv::Home() + "/" + name; }
    std::string Read(const std::string& name) const { return testenv::ReadText(Path(name)); }
    // Records of an upload batch as the reader walks it: "name size rest|bytes";
    // kUnreadable when the batch ends inside a record's bytes.
    static std::vector<std::string> Walk(const std::string& batch, Error& end)
    {
        wxMemoryInputStream in(batch.data(), batch.size());
        return Walk(in, batch, end);
    }
    // Each record's bytes are cut from the batch text at the reader's Offset(), so the check holds
    // only when Offset() counts from the batch's first byte; a batch cut inside a record still
    // lists that record with the bytes that were there before the walk reports kUnreadable.
    static std::vector<std::string> Walk(wxInputStream& in, const std::string& batch, Error& end)
    {
        std::vector<std::string> out;
        batchfile::Reader reader(in, batchfile::kUploadBatch);
        batchfile::Record r;
        // Next() returns kNone for each record and otherwise the reason the walk stops; that
        // reason is left in end for the caller.
        while ((end = reader.Next(r)) == Error::kNone) {
            const size_t at = static_cast<size_t>(reader.Offset());
            out.push_back(batchfile::RecordLine(r.name, r.size, r.rest) + "|" +
                          batch.substr(at, static_cast<size_t>(r.size)));
            if (!reader.Skip(r.size)) {
                end = Error::kUnreadable;
                break;
            }
        }
        return out;
    }
};

// A stream that can only be read forward, a few bytes at a time.
class ForwardOnly : public wxInputStream {
public:
    explicit ForwardOnly(std::string bytes) : m_bytes(std::move(bytes)) {}

protected:
    // No seek is overridden, so a reader can pass a record only by reading through it; each read
    // hands over at most 1000 bytes, so a 100000-byte record takes at least 100 reads.
    size_t OnSysRead(void* buffer, size_t size) override
    {
        const size_t n = std::min({size, m_bytes.size() - m_at, size_t{1000}});
        if (n == 0) {
            // Marks the end so the reader's next read sees EOF instead of an empty piece.
            m_lasterror = wxSTREAM_EOF;
            return 0;
        }
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        return n;
    }

private:
    std::string m_bytes;
    size_t m_at = 0;
};

// A record is its header line, an LF and exactly size raw bytes with nothing after them, so the
// next header follows the bytes directly; the NUL, LF and CR in b.bin survive because the reader
// counts bytes instead of looking for line ends.
TEST_F(BatchWriter, RecordsFromFilesAndBytesReadBack)
{
    testenv::WriteText(Path("a.Mail"), "hello");
    testenv::WriteText(Path("b.bin"), std::string("\0\n\r", 3));
    batchfile::Writer w;
    ASSERT_TRUE(w.Create(Path("client.x")));
    // The last argument is asked whether to give up; never lets every copy run to its end.
    const auto never = [] { return false; };
    EXPECT_EQ(w.AddFile("a.Mail 5", Path("a.Mail"), 5, never), batchfile::Writer::Added::kAdded);
    EXPECT_EQ(w.AddFile("b.bin 3 email x@y o@p S", Path("b.bin"), 3, never), batchfile::Writer::Added::kAdded);
    EXPECT_TRUE(w.AddBytes("anna@x 4 fetch 0 1 7", "cfg!"));
    ASSERT_TRUE(w.Finish());
    const std::string batch = Read("client.x");
    // The s literal keeps the NUL inside the expected text instead of ending the string there.
    EXPECT_EQ(batch, "a.Mail 5\nhellob.bin 3 email x@y o@p S\n\0\n\ranna@x 4 fetch 0 1 7\ncfg!"s);
    Error end = Error::kNone;
    EXPECT_EQ(Walk(batch, end),
              (std::vector<std::string>{"a.Mail 5|hello", "b.bin 3 email x@y o@p S|" + std::string("\0\n\r", 3),
                                        "anna@x 4 fetch 0 1 7|cfg!"}));
    // A stream that ends right after a record's bytes is an ordinary end, kEnd.
    EXPECT_EQ(end, Error::kEnd);
}

// A record larger than the reader's buffer is walked from memory, from the file and from a stream
// that only reads forward in pieces, and each must yield both records whole.
TEST_F(BatchWriter, RecordsLargerThanTheReadersBufferAreSkippedInAnyStream)
{
    const std::string big = testenv::RandomBytes(100000, 7);
    testenv::WriteText(Path("big.Mail"), big);
    batchfile::Writer w;
    ASSERT_TRUE(w.Create(Path("client.x")));
    ASSERT_EQ(w.AddFile("big.Mail 100000", Path("big.Mail"), 100000, [] { return false; }),
              batchfile::Writer::Added::kAdded);
    ASSERT_TRUE(w.AddBytes("after 5", "tail!"));
    ASSERT_TRUE(w.Finish());
    const std::string batch = Read("client.x");
    const std::vector<std::string> expected = {"big.Mail 100000|" + big, "after 5|tail!"};
    for (const char* kind : {"memory", "file", "forward only"}) {
        SCOPED_TRACE(kind);
        std::unique_ptr<wxInputStream> in;
        if (kind == std::string("memory"))
            in = std::make_unique<wxMemoryInputStream>(batch.data(), batch.size());
        else if (kind == std::string("file"))
            in = std::make_unique<wxFileInputStream>(wxString::FromUTF8(Path("client.x")));
        else
            in = std::make_unique<ForwardOnly>(batch);
        Error end = Error::kNone;
        EXPECT_EQ(Walk(*in, batch, end), expected);
        EXPECT_EQ(end, Error::kEnd);
    }
}

// A refused or cut-out record leaves the batch as it was before the call: only first and last
// appear in the file, and nothing written of the others remains.
TEST_F(BatchWriter, ChangedOrMissingSourceLeavesNoRecord)
{
    testenv::WriteText(Path("first.Mail"), "first");
    testenv::WriteText(Path("short.Mail"), "abc"); // shrank after it was measured
    testenv::WriteText(Path("last.Mail"), "last");
    batchfile::Writer w;
    ASSERT_TRUE(w.Create(Path("client.x")));
    const auto never = [] { return false; };
    using Added = batchfile::Writer::Added;
    EXPECT_EQ(w.AddFile("first.Mail 5", Path("first.Mail"), 5, never), Added::kAdded);
    // The header declares 10 bytes but the file holds 3, so the copy comes up short and the record
    // is cut out.
    EXPECT_EQ(w.AddFile("short.Mail 10", Path("short.Mail"), 10, never), Added::kCutOut);
    // A file that is not there is never opened, and it leaves no header either.
    EXPECT_EQ(w.AddFile("gone.Mail 4", Path("gone.Mail"), 4, never), Added::kNotOpened);
    // A link put in the place of a listed file (to the owner's settings):
    // not read through.
    testenv::WriteText(Path("secret"), "keys");
    ASSERT_EQ(::symlink(Path("secret").c_str(), Path("swapped.Mail").c_str()), 0);
    // Given the link's own path, AddFile refuses to open it, even though its target exists and
    // holds 4 bytes.
    EXPECT_EQ(w.AddFile("swapped.Mail 4", Path("swapped.Mail"), 4, never), Added::kNotOpened);
    // A folder on the way to a file listed inside a folder, swapped for a
    // link to a folder of the owner's holding a file of that name: not
    // read through either.
    testenv::WriteText(Path("owner/swapped.Mail"), "keys");
    ASSERT_EQ(::symlink(Path("owner").c_str(), Path("crew").c_str()), 0);
    // With Path("") as the fifth argument, the link crew on the way is refused too; errno must
    // then tell of a link (ELOOP) or a non-folder (ENOTDIR).
    EXPECT_EQ(w.AddFile("swapped.Mail 4", Path("crew/swapped.Mail"), 4, never, Path("")), Added::kNotOpened);
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    // A cancel check that answers true cuts the record out, yet the writer goes on: the same file
    // added next is written whole.
    EXPECT_EQ(w.AddFile("last.Mail 4", Path("last.Mail"), 4, [] { return true; }), Added::kCutOut); // cancelled
    EXPECT_EQ(w.AddFile("last.Mail 4", Path("last.Mail"), 4, never), Added::kAdded);
    ASSERT_TRUE(w.Finish());
    // first.Mail's bytes run straight into last.Mail's header, showing that no byte of the cut or
    // refused records stayed.
    EXPECT_EQ(Read("client.x"), "first.Mail 5\nfirstlast.Mail 4\nlast");
}

TEST_F(BatchWriter, ReaderStopsAtWhatItCannotTrust)
{
    struct Case {
        std::string name;
        std::string batch;
        std::vector<std::string> records;
        Error end;
    };
    // An empty line ends the batch even with records after it; a header cut to a bare name is
    // kNoSize; bytes short of their size are kUnreadable once the record is listed; a header of
    // 8192 bytes before its LF is read, and one of 8193 is refused.
    const std::vector<Case> cases = {
        {"empty line ends", "a 1\nXb 1\nY\nc 1\nZ", {"a 1|X", "b 1|Y"}, Error::kEnd},
        {"header of the next record cut short", "a 1\nXb", {"a 1|X"}, Error::kNoSize},
        {"bytes cut short", "a 5\nXY", {"a 5|XY"}, Error::kUnreadable},
        {"line at its bound",
         "a 1 " + std::string(8188, 's') + "\nX",
         {"a 1 " + std::string(8188, 's') + "|X"},
         Error::kEnd},
        {"line over its bound", "a 1\nXb 1 " + std::string(8189, 's') + "\nX", {"a 1|X"}, Error::kLineTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error end = Error::kNone;
        EXPECT_EQ(Walk(c.batch, end), c.records);
        EXPECT_EQ(end, c.end);
    }
}

// The index of a download batch read within its bounds, and the reason a
// refused one gives.
struct IndexRead {
    // Pairs the reader's verdict with the index it filled, so a case can check either one.
    Error error;
    batchfile::Index index;
};

// Reads the text as a whole download batch from a memory stream.
IndexRead ReadIndexText(const std::string& text)
{
    wxMemoryInputStream in(text.data(), text.size());
    IndexRead r;
    r.error = batchfile::ReadDownloadIndex(in, r.index);
    return r;
}

// Prints only each entry's name and size, in order, so extra fields on an index line never reach
// the comparison.
std::string Entries(const batchfile::Index& index)
{
    std::string out;
    for (const batchfile::Record& e : index.records)
        out += "[" + e.name + " " + std::to_string(e.size) + "]";
    return out;
}

// indexBytes counts every byte up to and including the end line: "a 100\nb 250\n\n" is 6 + 6 + 1 =
// 13; a lone CR also ends a line, so "a 1\r\nb 2\r\r\n" is 5 + 4 + 2 = 11, with the final "\r\n"
// as the empty end line.
TEST(DownloadIndex, ReadsWithinItsBounds)
{
    using namespace transferlimits;
    struct Case {
        std::string name;
        std::string text;
        Error error;
        std::string entries; // when read; the reason of the refusal otherwise
        int64_t indexBytes;
    };
    // One past the largest message, so that together with the largest-message case the bound is
    // shown to be inclusive.
    const std::string huge = std::to_string(kMaxMessageBytes + 1);
    // A bad size and a missing size give the same no-size text.
    const std::string tooLong = "an index line is too long", noSize = "an index line has no size",
                      tooLarge = "a message is larger than any the transfer accepts";
    // Without an end line the index ends at the end of the file, and an empty batch is an empty
    // index of 0 bytes; a tab does not separate, so "a\t1" has no size; kMaxIndexLineBytes bytes
    // before the LF are read, and one more is kLineTooLong.
    const std::vector<Case> cases = {
        {"two lines and the end line", "a 100\nb 250\n\nPAYLOAD", Error::kNone, "[a 100][b 250]", 13},
        {"CR LF and CR endings", "a 1\r\nb 2\r\r\nX", Error::kNone, "[a 1][b 2]", 11},
        {"blank line of spaces ends it", "a 1\n   \nX", Error::kNone, "[a 1]", 8},
        {"more blanks, extra fields", "  a   7  x y\n\n", Error::kNone, "[a 7]", 14},
        {"ends at the end of the file", "a 1\nb 2", Error::kNone, "[a 1][b 2]", 7},
        {"empty batch", "", Error::kNone, "", 0},
        {"a tab is no separator", "a\t1\n\n", Error::kNoSize, noSize, 0},
        {"no size", "a\n\n", Error::kNoSize, noSize, 0},
        {"size not decimal", "a 12x\n\n", Error::kBadSize, noSize, 0},
        {"negative size", "a -1\n\n", Error::kBadSize, noSize, 0},
        {"largest message", "a " + std::to_string(kMaxMessageBytes) + "\n\n", Error::kNone,
         "[a " + std::to_string(kMaxMessageBytes) + "]", 13},
        {"message too large", "a " + huge + "\n\n", Error::kSizeTooLarge, tooLarge, 0},
        {"size past 64 bits", "a 99999999999999999999999\n\n", Error::kSizeTooLarge, tooLarge, 0},
        {"line at the limit", std::string(kMaxIndexLineBytes - 2, 'n') + " 1\n\n", Error::kNone,
         "[" + std::string(kMaxIndexLineBytes - 2, 'n') + " 1]", static_cast<int64_t>(kMaxIndexLineBytes) + 2},
        {"line over the limit", std::string(kMaxIndexLineBytes - 1, 'n') + " 1\n\n", Error::kLineTooLong, tooLong, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexRead r = ReadIndexText(c.text);
        EXPECT_EQ(r.error, c.error);
        // Refused cases check only the described reason; their indexBytes is not compared.
        if (c.error == Error::kNone) {
            EXPECT_EQ(Entries(r.index), c.entries);
            EXPECT_EQ(r.index.indexBytes, c.indexBytes);
        } else {
            EXPECT_EQ(batchfile::DescribeIndexError(r.error), c.entries);
        }
    }
}

// Exactly kMaxBatchMessages lines are accepted, and one more line is kTooManyRecords.
TEST(DownloadIndex, TooManyEntriesOrTooManyBytes)
{
    using namespace transferlimits;
    std::string many;
    for (size_t i = 0; i < kMaxBatchMessages; ++i)
        many += "a 0\n";
    const IndexRead atLimit = ReadIndexText(many + "\n");
    EXPECT_EQ(atLimit.error, Error::kNone);
    EXPECT_EQ(atLimit.index.records.size(), kMaxBatchMessages);
    const Error tooMany = ReadIndexText(many + "a 0\n\n").error;
    EXPECT_EQ(tooMany, Error::kTooManyRecords);
    EXPECT_STREQ(batchfile::DescribeIndexError(tooMany), "its index lists too many messages");

    // Long lines reach the byte bound before the count.
    const std::string line = std::string(4000, 'n') + " 1\n";
    std::string big;
    // Adds 4003-byte lines until the text first passes kMaxIndexBytes, so the index exceeds the
    // bound by at most one line.
    while (big.size() <= kMaxIndexBytes)
        big += line;
    const Error tooBig = ReadIndexText(big + "\n").error;
    EXPECT_EQ(tooBig, Error::kIndexTooLarge);
    EXPECT_STREQ(batchfile::DescribeIndexError(tooBig), "its index is too large");
}

// declared sums the sizes (100 + 250 = 350), and Total() adds the 13 bytes of the index itself,
// 363 in all.
TEST(DownloadIndex, SizesAddUp)
{
    const IndexRead r = ReadIndexText("a 100\nb 250\n\n");
    EXPECT_EQ(r.index.declared, 350);
    EXPECT_EQ(r.index.Total(), 13 + 350);
}

} // namespace
