#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include "base/bzipstream.h"
#include "support/testenv.h"

namespace {

using testenv::Home;
using testenv::MailText;
using testenv::RandomBytes;
using testenv::ReadText;
using testenv::ShellQuote;
using testenv::WriteText;

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

std::string Bzip2(const std::string& data, const char* level = "-9")
{
    const std::string in = WriteText(Home() + "/peer-in", data);
    auto r = testenv::Run(std::string("bzip2 ") + level + " -c " + ShellQuote(in));
    EXPECT_EQ(r.status, 0);
    return r.out;
}

// Compares byte strings without printing megabytes on a mismatch.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at " << at;
}

} // namespace

// CBZip writes what the bzip2 program writes at -9, and reads it back.
TEST(BZip, CompressAgreesWithTheBzip2Program)
{
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"5000 incompressible bytes", RandomBytes(5000, 1)},
        {"two blocks of text", MailText(900000 + 1234, 2)},
    };
    for (auto& c : cases) {
        const std::string src = WriteText(Home() + "/src.txt", c.data);
        const std::string bz = Home() + "/src.txt.bz2";
        const std::string back = Home() + "/back.txt";
        CBZip zip;
        ASSERT_TRUE(zip.Compress(W(src), W(bz))) << c.what;
        const std::string compressed = ReadText(bz);
        EXPECT_EQ(compressed.substr(0, 4), "BZh9") << c.what;
        EXPECT_TRUE(SameBytes(compressed, Bzip2(c.data))) << c.what;
        EXPECT_EQ(testenv::Run("bzip2 -t " + ShellQuote(bz)).status, 0) << c.what;
        EXPECT_TRUE(SameBytes(testenv::Run("bzip2 -dc " + ShellQuote(bz)).out, c.data)) << c.what;

        ASSERT_TRUE(zip.Decompress(W(bz), W(back))) << c.what;
        EXPECT_TRUE(SameBytes(ReadText(back), c.data)) << c.what;
        EXPECT_TRUE(SameBytes(ReadText(src), c.data)) << c.what; // the source stays
    }
    EXPECT_TRUE(testenv::Notices().Boxes().empty());
}

// Decompress succeeds exactly where the bzip2 program's test succeeds; on
// failure the target is gone and the source is as it was.
TEST(BZip, DecompressAgreesWithTheBzip2ProgramOnGoodAndBadInput)
{
    wxLogNull quiet;
    const std::string a = MailText(300000, 3), b = RandomBytes(70000, 4);
    const std::string bzA = Bzip2(a), bzB = Bzip2(b, "-1");
    std::string corrupt = bzA;
    corrupt[corrupt.size() / 2] ^= 0x10;

    struct Case {
        const char* what;
        std::string input;
        bool ok;
        std::string output;
        wxUint64 trailing = 0; // bytes after the bzip2 data, which are ignored
    } cases[] = {
        {"bzip2 -9", bzA, true, a},
        {"bzip2 -1", bzB, true, b},
        {"concatenated streams", bzA + bzB + bzA, true, a + b + a},
        {"an empty stream between", bzA + Bzip2("") + bzB, true, a + b},
        {"padding after the stream", bzA + std::string(100, '\x1A'), true, a, 100},
        {"empty file", "", false, ""},
        {"not bzip2", "From: someone\n\nhello\n", false, ""},
        {"truncated", bzA.substr(0, bzA.size() / 2), false, ""},
        {"truncated in the last bytes", bzA.substr(0, bzA.size() - 3), false, ""},
        {"corrupt", corrupt, false, ""},
        {"second stream truncated", bzA + bzB.substr(0, bzB.size() - 10), false, ""},
        {"signature only", "BZh9", false, ""},
    };
    CBZip zip;
    for (auto& c : cases) {
        const std::string src = WriteText(Home() + "/in.bz2", c.input);
        const std::string dst = Home() + "/out.txt";
        WriteText(dst, "old content");
        EXPECT_EQ(testenv::Run("bzip2 -tq " + ShellQuote(src) + " 2>/dev/null").status == 0, c.ok)
            << "the bzip2 program disagrees: " << c.what;
        // The size is found without writing, and agrees on every input.
        wxUint64 size = 0;
        EXPECT_EQ(CBZip::DecompressedSize(W(src), c.output.size() + 1, size), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(size, c.output.size()) << c.what;
            // One byte less than the output is over the limit.
            EXPECT_FALSE(CBZip::DecompressedSize(W(src), c.output.size() - 1, size)) << c.what;
            EXPECT_EQ(CBZip::Examine(W(src), c.output.size() - 1, size), CBZip::Check::kOverLimit) << c.what;
        }
        // Data that is not whole bzip2 is told from a file that cannot be
        // read here.
        wxUint64 trailing = 12345;
        EXPECT_EQ(CBZip::Examine(W(src), c.ok ? c.output.size() : 1u << 30, size, &trailing),
                  c.ok ? CBZip::Check::kWhole : CBZip::Check::kCorrupt)
            << c.what;
        EXPECT_EQ(c.ok ? trailing : 0u, c.trailing) << c.what;
        EXPECT_EQ(zip.Decompress(W(src), W(dst)), c.ok) << c.what;
        EXPECT_TRUE(SameBytes(ReadText(src), c.input)) << c.what;
        if (c.ok)
            EXPECT_TRUE(SameBytes(ReadText(dst), c.output)) << c.what;
        else
            EXPECT_FALSE(testenv::Exists(dst)) << c.what;
    }
}

TEST(BZip, MissingSourceOrTargetFolderFails)
{
    wxLogNull quiet;
    CBZip zip;
    const std::string none = Home() + "/none.txt";
    EXPECT_FALSE(zip.Compress(W(none), W(Home() + "/none.bz2")));
    EXPECT_FALSE(testenv::Exists(Home() + "/none.bz2"));
    EXPECT_FALSE(zip.Decompress(W(none), W(Home() + "/none.out")));
    EXPECT_FALSE(testenv::Exists(Home() + "/none.out"));
    // A source that cannot be opened, or opened but not read (a folder), is
    // a failure here, never data that is not bzip2.
    wxUint64 size = 0;
    EXPECT_EQ(CBZip::Examine(W(none), 100, size), CBZip::Check::kUnreadable);
    EXPECT_EQ(CBZip::Examine(W(Home()), 100, size), CBZip::Check::kUnreadable);

    const std::string src = WriteText(Home() + "/some.txt", "some text");
    EXPECT_FALSE(zip.Compress(W(src), W(Home() + "/no/such/dir/some.bz2")));
    EXPECT_EQ(ReadText(src), "some text");
}

// A target that cannot take all the output (the file-size limit of a child
// process) fails, is removed, and the compressing stream says "Broke".
TEST(BZip, ShortWriteFailsAndRemovesTheTarget)
{
    const std::string data = RandomBytes(1 << 20, 5);
    const std::string src = WriteText(Home() + "/big.bin", data);
    const std::string bz = WriteText(Home() + "/big.bin.bz2", Bzip2(data));
    const std::string cOut = Home() + "/limited.bz2", dOut = Home() + "/limited.bin";

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        wxLogNull quiet;
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        testenv::Notices().Clear();
        CBZip zip;
        int fault = 0;
        if (zip.Compress(W(src), W(cOut)) || testenv::Exists(cOut))
            fault |= 1;
        auto boxes = testenv::Notices().Boxes();
        if (boxes.empty() || boxes[0].text != "Broke" || boxes[0].caption != "Message")
            fault |= 2;
        if (zip.Decompress(W(bz), W(dOut)) || testenv::Exists(dOut))
            fault |= 4;
        ::_exit(fault);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: compress, 2: message, 4: decompress";
    EXPECT_TRUE(SameBytes(ReadText(src), data));
}

// The streams as the framework's filter factory hands them out. A single
// write followed by destruction gives a complete stream.
TEST(BZip, StreamsThroughTheFilterFactory)
{
    const wxFilterClassFactory* f = wxFilterClassFactory::Find(".bz2", wxSTREAM_FILEEXT);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->CanHandle("bzip2"));
    EXPECT_TRUE(f->CanHandle("application/x-bzip", wxSTREAM_MIMETYPE));

    const std::string data = MailText(20000, 6);
    const std::string path = Home() + "/factory.bz2";
    {
        wxFileOutputStream file(W(path));
        wxFilterOutputStream* out = f->NewStream(file);
        out->Write(data.data(), data.size());
        EXPECT_EQ(out->LastWrite(), data.size());
        delete out;
        EXPECT_TRUE(file.IsOk()); // not closed by the filter
    }
    EXPECT_EQ(ReadText(path).substr(0, 4), "BZh4");
    EXPECT_TRUE(SameBytes(testenv::Run("bzip2 -dc " + ShellQuote(path)).out, data));

    wxFileInputStream file(W(path));
    wxFilterInputStream* in = f->NewStream(&file);
    std::string back(data.size() + 10, '\0');
    in->Read(back.data(), back.size());
    back.resize(in->LastRead());
    EXPECT_TRUE(SameBytes(back, data));
    EXPECT_EQ(in->GetLastError(), wxSTREAM_EOF);
    delete in;
    EXPECT_TRUE(file.IsOk() || file.Eof()); // the parent is not owned
}
