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

TEST(FileUtil, AtomicWriteReplacesWholeFileWithMode)
{
    std::string p = testenv::DataDir() + "/secret.dat";
    ASSERT_TRUE(WriteFileAtomic(p, "first", 0600));
    ASSERT_TRUE(WriteFileAtomic(p, "second", 0600));
    EXPECT_EQ(testenv::ReadText(p), "second");
    EXPECT_TRUE(testenv::NoTempFiles(testenv::DataDir()));
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(WriteFileAtomic(testenv::DataDir() + "/missing/dir/x", "x"));
}

TEST(FileUtil, IsInside)
{
    EXPECT_TRUE(IsInside("/a/b", "/a/b/c"));
    EXPECT_FALSE(IsInside("/a/b", "/a/b/../c"));
    EXPECT_FALSE(IsInside("/a/b", "/a/bc"));
    EXPECT_FALSE(IsInside("/a/b", "/a/b"));
}
