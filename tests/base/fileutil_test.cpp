#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "base/fileutil.h"
#include "support/exfatmount.h"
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
        // C1 control characters (U+0080-U+009F) as the C0 ones; the other
        // characters of that lead byte stay.
        {"a\xc2\x85"
         "b\xc2\x9b"
         "[2J\xc2\xa9",
         "ab[2J\xc2\xa9"},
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

// The transfer's checksum is the System V one of the real sum(1) -s, over
// every byte; the size is that of a readable regular file, -1 otherwise.
TEST(FileUtil, FoldedSum16AndFileSize)
{
    std::string mixed;
    for (int i = 0; i < (1 << 20) + 3; ++i)
        mixed += static_cast<char>(i * 7 + i / 256);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"short, high bytes", "abc\xff\xfe"},
        {"the carry folds back twice", std::string(514, '\xff') + '\x01'},
        {"a megabyte and a bit", mixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = testenv::WriteText(testenv::DataDir() + "/sum.bin", c.bytes);
        const testenv::RunResult peer = testenv::Run("sum -s " + testenv::ShellQuote(path));
        ASSERT_EQ(peer.status, 0);
        uint32_t sum = 99999;
        int64_t size = -5;
        ASSERT_TRUE(FoldedSum16(FromUtf8(path), sum, size));
        EXPECT_EQ(std::to_string(sum), peer.out.substr(0, peer.out.find(' ')));
        EXPECT_EQ(size, static_cast<int64_t>(c.bytes.size()));
        uint32_t shortSum = 99999;
        ASSERT_TRUE(FoldedSum16(FromUtf8(path), shortSum));
        EXPECT_EQ(shortSum, sum);
        EXPECT_EQ(FileSize(FromUtf8(path)), static_cast<int64_t>(c.bytes.size()));
    }

    const wxString missing = FromUtf8(testenv::DataDir() + "/no-such-file");
    uint32_t sum = 99999;
    EXPECT_FALSE(FoldedSum16(missing, sum));
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(FileSize(missing), -1);
    EXPECT_EQ(FileSize(FromUtf8(testenv::DataDir())), -1); // a folder has no size here
}

namespace {

// Stand-ins for a disk that refuses a call of the placing, and for a kill
// right before the rename over the empty file that holds the name.
int RefusedAsUnknown(const char*, const char*)
{
    errno = EINVAL;
    return -1;
}
int RefusedAsNotPermitted(const char*, const char*)
{
    errno = EPERM;
    return -1;
}
struct Killed {};
int KilledBeforeTheRename(const char*, const char*) { throw Killed{}; }
// What a placing under way looks like to a reader of its folder.
bool g_seenUnderWay = false;
int RenameSeenUnderWay(const char* from, const char* to)
{
    g_seenUnderWay = PlacingUnderWay(to) && std::filesystem::exists(to);
    return ::rename(from, to);
}

struct Disk {
    const char* name;
    PlacingCall link, renameNoReplace;
    bool exfat;     // a real exFAT file system through FUSE
    bool overEmpty; // the name is held by an empty file before the rename
};

class PlacingOnEveryDisk : public ::testing::TestWithParam<Disk> {
protected:
    void TearDown() override { SetPlacingCalls(nullptr, nullptr); }
};

} // namespace

// On every disk a file is given its name whole and once, never over a file:
// also where the disk refuses both a rename that never replaces and a link
// (exFAT through FUSE). A placing killed between the empty file that holds
// the name and the rename leaves no mail-like empty file for a reader: it is
// settled, its file placed again once, and nothing else stays.
TEST_P(PlacingOnEveryDisk, EachFileIsPlacedOnceAndWholeAlsoAfterAKill)
{
    const std::string dir = testenv::DataDir() + "/disk";
    std::optional<testenv::ExfatMount> stick;
    if (GetParam().exfat) {
        stick.emplace(dir);
        if (!stick->Mounted())
            GTEST_SKIP() << "no exFAT file system can be mounted here: " << stick->Why();
    } else {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    SetPlacingCalls(GetParam().link, GetParam().renameNoReplace);
    testenv::WriteText(dir + "/a", "old a");
    auto names = [&](int i) { return dir + (i == 0 ? "/a" : "/a-" + std::to_string(i)); };

    const std::string first = testenv::WriteText(dir + "/.first", "first");
    errno = 0;
    EXPECT_FALSE(PublishExclusive(first, dir + "/a"));
    EXPECT_EQ(errno, EEXIST);
    g_seenUnderWay = false;
    SetPlacingCalls(GetParam().link, GetParam().renameNoReplace, &RenameSeenUnderWay);
    EXPECT_EQ(PublishFirstFree(first, names, 5), dir + "/a-1");
    EXPECT_EQ(g_seenUnderWay, GetParam().overEmpty);

    // Killed with the name held: a reader sees no file there.
    const std::string second = testenv::WriteText(dir + "/.second", "second");
    SetPlacingCalls(GetParam().link, GetParam().renameNoReplace, &KilledBeforeTheRename);
    if (GetParam().overEmpty) {
        EXPECT_THROW(PublishFirstFree(second, names, 5), Killed);
        SetPlacingCalls(GetParam().link, GetParam().renameNoReplace);
        ASSERT_TRUE(std::filesystem::exists(dir + "/a-2"));
        EXPECT_TRUE(PlacingUnderWay(dir + "/a-2"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/a-2"));
        // Killed again, and another file placed meanwhile takes the name
        // the kill left held.
        SetPlacingCalls(GetParam().link, GetParam().renameNoReplace, &KilledBeforeTheRename);
        EXPECT_THROW(PublishFirstFree(second, names, 5), Killed);
    } else {
        EXPECT_EQ(PublishFirstFree(second, names, 5), dir + "/a-2");
        testenv::WriteText(second, "second");
    }
    SetPlacingCalls(GetParam().link, GetParam().renameNoReplace);
    const std::string third = testenv::WriteText(dir + "/.third", "third");
    const std::string thirdName = PublishFirstFree(third, names, 5);
    const std::string secondName = PublishFirstFree(second, names, 5);
    EXPECT_EQ(testenv::ReadText(thirdName), "third");
    EXPECT_EQ(testenv::ReadText(secondName), "second");
    EXPECT_EQ(testenv::ReadText(dir + "/a"), "old a");
    EXPECT_EQ(testenv::ReadText(dir + "/a-1"), "first");
    std::vector<std::string> expected = {"a", "a-1", "a-2", "a-3"};
    if (!GetParam().overEmpty)
        expected.push_back("a-4"); // the second, placed before the kill could come
    EXPECT_EQ(testenv::ListFiles(dir), expected);
    for (const std::string& name : testenv::ListFiles(dir))
        EXPECT_FALSE(PlacingUnderWay(dir + "/" + name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Disks, PlacingOnEveryDisk,
                         ::testing::Values(Disk{"Plain", nullptr, nullptr, false, false},
                                           Disk{"NoRenameThatNeverReplaces", nullptr, &RefusedAsUnknown, false, false},
                                           Disk{"NeitherThatNorALink", &RefusedAsNotPermitted, &RefusedAsUnknown, false,
                                                true},
                                           Disk{"ExfatThroughFuse", nullptr, nullptr, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });
