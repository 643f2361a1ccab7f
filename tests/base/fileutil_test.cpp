#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fileutil.h"
#include "support/testenv.h"

using namespace fileutil;

TEST(FileUtil, SafeBaseNameStripsEverythingThatCouldLeaveTheFolder)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"../../etc/passwd", "passwd"},
        {"..", ""},
        {".hidden", "hidden"},
        {"dir\\win.exe", "win.exe"},
        {"a\x01"
         "b\nc",
         "abc"},
        {"/", ""},
        {" .. ", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(SafeBaseName(c.in), c.out) << c.in;
}

// Synced or not, the new content replaces the old whole, with its mode.
TEST(FileUtil, AtomicWriteReplacesWholeFileWithMode)
{
    for (const Sync sync : {Sync::Yes, Sync::No}) {
        SCOPED_TRACE(sync == Sync::Yes ? "synced" : "not synced");
        std::string p = testenv::DataDir() + "/secret.dat";
        std::filesystem::remove(p);
        ASSERT_TRUE(WriteFileAtomic(p, "first", 0644, sync));
        ASSERT_TRUE(WriteFileAtomic(p, "second", 0600, sync));
        EXPECT_EQ(testenv::ReadText(p), "second");
        EXPECT_TRUE(testenv::NoTempFiles(testenv::DataDir()));
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(WriteFileAtomic(testenv::DataDir() + "/missing/dir/x", "x", 0644, sync));
    }
}

TEST(FileUtil, IsInside)
{
    EXPECT_TRUE(IsInside("/a/b", "/a/b/c"));
    EXPECT_FALSE(IsInside("/a/b", "/a/b/../c"));
    EXPECT_FALSE(IsInside("/a/b", "/a/bc"));
    EXPECT_FALSE(IsInside("/a/b", "/a/b"));
}

TEST(FileUtil, FolderOfIsAllBeforeTheLastName)
{
    struct Case {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/usr/bin/pelmo", "/usr/bin"},
        {"/pelmo", "/"},
        {"/", "/"},
        {"pelmo", ""},
        {"", ""},
        {"a/b", "a"},
        {"a//b", "a"},
        {"a/b/", "a/b"},
        {"./x", "."},
        {"/a/../b", "/a/.."},
        {"/data/caf\xc3\xa9/Report.trk", "/data/caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderOf(std::string(c.path)), c.folder) << c.path;
        EXPECT_EQ(FolderOf(wxString::FromUTF8(c.path)), wxString::FromUTF8(c.folder)) << c.path;
    }
}

// The file takes the first name no file has; taken names keep their files,
// and when every name is taken the file stays where it was.
TEST(FileUtil, PublishFirstFreeNeverReplacesAFile)
{
    const std::string dir = testenv::DataDir() + "/publish";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    testenv::WriteText(dir + "/a", "old a");
    testenv::WriteText(dir + "/a-1", "old a-1");
    auto names = [&](int i) { return dir + (i == 0 ? "/a" : "/a-" + std::to_string(i)); };

    const std::string temp = testenv::WriteText(dir + "/.new", "new");
    EXPECT_EQ(PublishFirstFree(temp, names, 5), dir + "/a-2");
    EXPECT_EQ(testenv::ReadText(dir + "/a-2"), "new");
    EXPECT_EQ(testenv::ReadText(dir + "/a"), "old a");
    EXPECT_EQ(testenv::ReadText(dir + "/a-1"), "old a-1");
    EXPECT_FALSE(std::filesystem::exists(temp));

    testenv::WriteText(temp, "newer");
    errno = 0;
    EXPECT_EQ(PublishFirstFree(temp, names, 3), "");
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(testenv::ReadText(temp), "newer");
    EXPECT_EQ(testenv::ListFiles(dir), (std::vector<std::string>{".new", "a", "a-1", "a-2"}));
}
