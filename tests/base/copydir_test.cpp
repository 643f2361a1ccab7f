/*
 * Tests wxCopyDir on a spool tree that holds hidden entries, binary data, an executable and an
 * empty folder. Copies are compared with diff -r. A plain merge overwrites existing files quietly,
 * while CopyExisting::kKeep leaves anything already at a name. A link to a folder is logged and
 * not followed, and a missing source is logged and fails. Mode checks show that copied files take
 * the source's bits, new folders get 0700, and existing folders keep theirs.
 */
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "base/copydir.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

// Collects what is logged while it exists.
class LogCapture {
public:
    // m_buffer is declared before m_old, so it is already constructed when its address is handed
    // to the logger.
    LogCapture() : m_old(wxLog::SetActiveTarget(&m_buffer)) {}
    ~LogCapture() { wxLog::SetActiveTarget(m_old); }
    wxString Text() { return m_buffer.GetBuffer(); }

private:
    wxLogBuffer m_buffer;
    wxLog* m_old;
};

// lstat reports a link itself rather than its target; the mask keeps the permission and special
// bits.
unsigned Mode(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

class CopyDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = testenv::Home();
        src = home + "/spool";
        testenv::WriteText(src + "/Pelmo.Ini", "[All]\nUsers=users.ini\n");
        testenv::WriteText(src + "/.hidden", "hidden file\n");
        // Embedded NUL and CRLF bytes check that files are copied byte for byte.
        testenv::WriteText(src + "/mail/user/1.eml", std::string("bin\0ary\r\n", 9));
        testenv::WriteText(src + "/mail/.dotdir/.x", "x");
        testenv::WriteText(src + "/tool", "#!/bin/sh\n");
        // An empty folder must still appear in the copy.
        fs::create_directories(src + "/empty");
        ::chmod((src + "/tool").c_str(), 0750);
    }

    testenv::RunResult Diff(const std::string& a, const std::string& b)
    {
        // 2>&1 puts diff's "Only in" lines in out.
        return testenv::Run("diff -r " + testenv::ShellQuote(a) + " " + testenv::ShellQuote(b) + " 2>&1");
    }

    std::string home, src;
};

} // namespace

TEST_F(CopyDirTest, CopiesTheWholeTreeWithHiddenEntries)
{
    // Both source and destination are tried with and without a trailing slash.
    for (const char* suffix : {"", "/"}) {
        const std::string dst = home + "/copy" + (*suffix ? "-slash" : "");
        ASSERT_TRUE(wxCopyDir(W(src + suffix), W(dst + suffix)));
        auto diff = Diff(src, dst);
        EXPECT_EQ(diff.status, 0) << diff.out;
        EXPECT_EQ(diff.out, "");
        EXPECT_EQ(Mode(dst + "/tool"), 0750u) << "a copy takes the source's permission bits";
        EXPECT_EQ(Mode(dst), 0700u);
        EXPECT_EQ(Mode(dst + "/mail/.dotdir"), 0700u);
    }
}

TEST_F(CopyDirTest, MergesIntoAnExistingTreeQuietly)
{
    const std::string dst = home + "/data";
    // The old content is longer than the new, so a copy that did not truncate would leave a tail.
    testenv::WriteText(dst + "/Pelmo.Ini", "old content that is longer than the new one\n");
    testenv::WriteText(dst + "/mail/user/mine.eml", "kept");
    ::chmod(dst.c_str(), 0750);

    LogCapture log;
    ASSERT_TRUE(wxCopyDir(W(src), W(dst + "/")));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(testenv::ReadText(dst + "/Pelmo.Ini"), "[All]\nUsers=users.ini\n");
    EXPECT_EQ(testenv::ReadText(dst + "/mail/user/mine.eml"), "kept");
    EXPECT_EQ(Mode(dst), 0750u) << "an existing folder keeps its mode";
    auto diff = Diff(src, dst);
    EXPECT_EQ(diff.out, "Only in " + dst + "/mail/user: mine.eml\n");
}

// Kept, what the destination holds under a name of the source's stays as
// it is, quietly: a file, a plain file where the source has a folder, a link
// (nothing is written through it); only what is missing is copied, into
// real folders.
TEST_F(CopyDirTest, KeepingFillsInOnlyWhatIsMissing)
{
    const std::string dst = home + "/data";
    const std::string elsewhere = home + "/elsewhere";
    fs::create_directories(elsewhere);
    testenv::WriteText(dst + "/Pelmo.Ini", "mine\n");
    testenv::WriteText(dst + "/mail/user/mine.eml", "kept");
    testenv::WriteText(dst + "/mail/.dotdir", "a plain file where the source has a folder");
    fs::create_directory_symlink(elsewhere, dst + "/mail/user/link");
    // Writing a file under the link's name in the source checks that kKeep does not write through
    // the destination's link.
    testenv::WriteText(src + "/mail/user/link/x.eml", "x");

    LogCapture log;
    ASSERT_TRUE(wxCopyDir(W(src), W(dst), CopyExisting::kKeep));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(testenv::ReadText(dst + "/Pelmo.Ini"), "mine\n");
    EXPECT_EQ(testenv::ReadText(dst + "/mail/user/mine.eml"), "kept");
    EXPECT_EQ(testenv::ReadText(dst + "/mail/.dotdir"), "a plain file where the source has a folder");
    // Nothing reached the link's target folder.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(testenv::ReadText(dst + "/.hidden"), "hidden file\n");
    EXPECT_EQ(testenv::ReadText(dst + "/mail/user/1.eml"), std::string("bin\0ary\r\n", 9));
    EXPECT_EQ(Mode(dst + "/empty"), 0700u);
}

TEST_F(CopyDirTest, DoesNotFollowALinkToAFolder)
{
    // A link from inside the tree back to its root would loop if it were followed.
    fs::create_directory_symlink(src, src + "/mail/loop");
    const std::string dst = home + "/copy";
    LogCapture log;
    ASSERT_TRUE(wxCopyDir(W(src), W(dst)));
    EXPECT_FALSE(testenv::Exists(dst + "/mail/loop"));
    EXPECT_TRUE(testenv::Exists(dst + "/mail/user/1.eml"));
    EXPECT_NE(log.Text().Find("loop"), wxNOT_FOUND) << log.Text();
}

TEST_F(CopyDirTest, AMissingSourceIsLoggedAndFails)
{
    LogCapture log;
    EXPECT_FALSE(wxCopyDir(W(home + "/nothere"), W(home + "/copy")));
    // The logged message names the source path with a trailing slash.
    EXPECT_NE(log.Text().Find(W(home + "/nothere/ does not exist.  Can not copy directory.")), wxNOT_FOUND)
        << log.Text();
    EXPECT_FALSE(testenv::Exists(home + "/copy"));
}
