#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "base/md5.h"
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

namespace {

const Disk kDisks[] = {
    Disk{"Plain", nullptr, nullptr, false, false},
    Disk{"NoRenameThatNeverReplaces", nullptr, &RefusedAsUnknown, false, false},
    Disk{"NeitherThatNorALink", &RefusedAsNotPermitted, &RefusedAsUnknown, false, true},
    Disk{"ExfatThroughFuse", nullptr, nullptr, true, true},
};

// A kill right after the named step of a placing (or of a settling); once.
const char* g_killAfter = nullptr;
void KilledAfter(const char* step)
{
    if (g_killAfter && std::strcmp(step, g_killAfter) == 0) {
        g_killAfter = nullptr;
        throw Killed{};
    }
}

// The folder of a test on the row's disk; nullopt (with the test skipped)
// where no exFAT file system can be mounted.
class OnADisk {
public:
    explicit OnADisk(const Disk& disk) : m_dir(testenv::DataDir() + "/disk")
    {
        if (disk.exfat) {
            m_stick.emplace(m_dir);
            if (!m_stick->Mounted())
                m_why = "no exFAT file system can be mounted here: " + m_stick->Why();
        } else {
            std::filesystem::remove_all(m_dir);
            std::filesystem::create_directories(m_dir);
        }
        SetPlacingCalls(disk.link, disk.renameNoReplace);
    }
    ~OnADisk()
    {
        SetPlacingCalls(nullptr, nullptr);
        SetPlacingStep(nullptr);
        g_killAfter = nullptr;
    }
    const std::string& Dir() const { return m_dir; }
    const std::string& Why() const { return m_why; }
    std::string Name(int i) const { return m_dir + (i == 0 ? "/a" : "/a-" + std::to_string(i)); }
    // The files of the folder and what each holds; a name a reader would
    // take for a file (no dot) that is empty counts as a file too.
    std::map<std::string, std::string> Held() const
    {
        std::map<std::string, std::string> held;
        for (const std::string& name : testenv::ListFiles(m_dir))
            held[name] = testenv::ReadText(m_dir + "/" + name);
        return held;
    }

private:
    std::string m_dir, m_why;
    std::optional<testenv::ExfatMount> m_stick;
};

const char* const kSteps[] = {"noted", "held", "renamed"};

class KilledPlacing : public ::testing::TestWithParam<std::tuple<Disk, const char*, bool>> {};

} // namespace

// A placing killed right after each of its steps, on every disk, then a
// reader's look at the folder (as a POP3 listing's) or none, then the next
// transfer (the writer places again what it wrote where the kill left it,
// and the folder is settled): the file is there once and whole, under one
// name, and nothing else stays: no note, no empty file, nothing aside.
TEST_P(KilledPlacing, LeavesTheFileOnceAndNothingElse)
{
    const auto& [disk, step, reader] = GetParam();
    OnADisk on(disk);
    if (!on.Why().empty())
        GTEST_SKIP() << on.Why();
    testenv::WriteText(on.Name(0), "old a");
    const std::string written = testenv::WriteText(on.Dir() + "/.w", "mail");
    auto names = [&](int i) { return on.Name(i); };

    g_killAfter = step;
    SetPlacingStep(&KilledAfter);
    std::string placed;
    try {
        placed = PublishFirstFree(written, names, 5);
    } catch (const Killed&) {}
    SetPlacingStep(nullptr);
    EXPECT_EQ(placed.empty(), disk.overEmpty); // only the third way has the steps

    if (reader) {
        for (const auto& [name, text] : on.Held())
            if (!name.starts_with(".") && text.empty()) {
                EXPECT_TRUE(PlacingUnderWay(on.Dir() + "/" + name)) << name;
            }
    }
    if (std::filesystem::exists(written)) {
        EXPECT_EQ(PublishFirstFree(written, names, 5), on.Name(1));
    }
    SettlePlacings(on.Dir());
    EXPECT_EQ(on.Held(), (std::map<std::string, std::string>{{"a", "old a"}, {"a-1", "mail"}}));
}

INSTANTIATE_TEST_SUITE_P(StepsAndDisks, KilledPlacing,
                         ::testing::Combine(::testing::ValuesIn(kDisks), ::testing::ValuesIn(kSteps),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_KilledAfter_" +
                                 std::get<1>(info.param) + (std::get<2>(info.param) ? "_ThenARead" : "");
                         });

namespace {

// The writer that places its file again while a reader settles the
// placing a kill broke off: run at the named moment of that settling.
std::string g_writerFile, g_writerName;
const char* g_writerAt = nullptr;
bool g_writerPlaced = false;
void WriterAtThatMoment(const char* step)
{
    if (!g_writerAt || std::strcmp(step, g_writerAt) != 0)
        return;
    g_writerAt = nullptr;
    g_writerPlaced = PublishExclusive(g_writerFile, g_writerName);
}

class SettlingAndWriting : public ::testing::TestWithParam<std::tuple<Disk, const char*>> {};

} // namespace

// A placing killed with the name held by its empty file; its writer places
// the file again (the next transfer) while a reader (a POP3 login) settles
// the broken-off placing: before the reader looks, once the reader judged
// it broken off, once it took the name aside. Whatever the order, the file
// is there once under its name and nothing else stays.
TEST_P(SettlingAndWriting, TheFileIsThereOnce)
{
    const auto& [disk, moment] = GetParam();
    OnADisk on(disk);
    if (!on.Why().empty())
        GTEST_SKIP() << on.Why();
    const std::string name = on.Name(0);
    g_writerFile = testenv::WriteText(on.Dir() + "/.w", "mail");
    g_writerName = name;
    g_killAfter = "held";
    SetPlacingStep(&KilledAfter);
    ASSERT_THROW(PublishExclusive(g_writerFile, name), Killed);
    ASSERT_EQ(on.Held().at("a"), "");

    g_writerPlaced = false;
    if (std::string_view(moment) == "before") {
        EXPECT_TRUE(PublishExclusive(g_writerFile, name));
        EXPECT_FALSE(PlacingUnderWay(name));
    } else {
        g_writerAt = moment;
        SetPlacingStep(&WriterAtThatMoment);
        PlacingUnderWay(name);
        SetPlacingStep(nullptr);
        EXPECT_TRUE(g_writerPlaced);
    }
    SettlePlacings(on.Dir());
    EXPECT_EQ(on.Held(), (std::map<std::string, std::string>{{"a", "mail"}}));
}

INSTANTIATE_TEST_SUITE_P(Disks, SettlingAndWriting,
                         ::testing::Combine(::testing::Values(kDisks[2], kDisks[3]),
                                            ::testing::Values("before", "judged", "taken-aside")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_Writer_" +
                                 (std::string_view(std::get<1>(info.param)) == "taken-aside"
                                      ? "AfterTheNameWasTakenAside"
                                      : std::string_view(std::get<1>(info.param)) == "judged" ? "OnceJudged"
                                                                                              : "BeforeTheReader");
                         });

namespace {

// When the process `pid` started (the 22nd field of /proc/<pid>/stat).
std::string StartOf(pid_t pid)
{
    const std::string stat = testenv::ReadText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int n = 3; n <= 22; ++n)
        fields >> field;
    return field;
}

std::string BootId()
{
    std::string id = testenv::ReadText("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && id.back() == '\n')
        id.pop_back();
    return id;
}

long long BootTime()
{
    const std::string text = testenv::ReadText("/proc/stat");
    return std::atoll(text.c_str() + text.find("\nbtime ") + 7);
}

std::string NoteOf(const std::string& folder, const std::string& name)
{
    CMD5 md5;
    md5.Update(name);
    md5.Final();
    return folder + "/.placing-" + fileutil::ToUtf8(md5.GetHexDigest());
}

// A process that lives until the test ends it.
class Sleeper {
public:
    Sleeper() : m_pid(::fork())
    {
        if (m_pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~Sleeper()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid;
};

} // namespace

// A note is trusted only while the process it names is its writer: a
// process given that number later (another start, another boot, or, in an
// earlier build's note that names no start, a process that started after
// the note was written or a note from before the boot) is not, and the
// placing is settled: its empty file and its note go, the written file
// stays. A note whose writer lives keeps its name held and left out.
TEST(Placing, ANoteIsTrustedOnlyWhileItsOwnWriterLives)
{
    const Sleeper live;
    ASSERT_GT(live.Pid(), 0);
    const std::string self = std::to_string(::getpid()), other = std::to_string(live.Pid());
    const std::string otherStart = StartOf(live.Pid());
    const std::string anotherStart = std::to_string(std::atoll(otherStart.c_str()) + 1);
    const long long boot = BootTime();
    struct Case {
        const char* name;
        std::string process; // the note's first line
        long long writtenAt; // the note's time, 0 for now
        bool live;
    } cases[] = {
        {"a live process that started after its writer", other + " " + anotherStart + " " + BootId(), 0, false},
        {"this process, started after its writer", self + " " + anotherStart + " " + BootId(), 0, false},
        {"its writer's number and start in another boot", other + " " + otherStart + " 0badb00t-0000", 0, false},
        {"an earlier build's note from before the boot", other, boot - 3600, false},
        {"an earlier build's note of a process started later", other,
         boot + std::atoll(otherStart.c_str()) / ::sysconf(_SC_CLK_TCK) - 60, false},
        {"an earlier build's note of this process", self, 0, false},
        {"its writer, alive", other + " " + otherStart + " " + BootId(), 0, true},
        {"an earlier build's note of a process that started before it", other, 0, true},
    };
    const std::string dir = testenv::DataDir() + "/notes";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const std::string name = dir + "/x.Mail", written = testenv::WriteText(dir + "/x.Mail.In", "mail");
        testenv::WriteText(name, "");
        const std::string note =
            testenv::WriteText(NoteOf(dir, "x.Mail"), c.process + "\nx.Mail\n4\n" + written + "\n");
        if (c.writtenAt != 0) {
            const struct timespec times[2] = {{c.writtenAt, 0}, {c.writtenAt, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), times, 0), 0);
        }
        EXPECT_TRUE(PlacingUnderWay(name)); // left out either way
        EXPECT_EQ(std::filesystem::exists(name), c.live);
        EXPECT_EQ(std::filesystem::exists(note), c.live);
        SettlePlacings(dir);
        EXPECT_EQ(std::filesystem::exists(name), c.live);
        EXPECT_EQ(std::filesystem::exists(note), c.live);
        EXPECT_EQ(testenv::ReadText(written), "mail");
    }
}

// A note a kill left settles its own folder alone: the written file it
// names elsewhere (another folder's mail being written) stays, whatever the
// note says.
TEST(Placing, ANoteSettlesNothingOutsideItsFolder)
{
    namespace fs = std::filesystem;
    const std::string dir = testenv::DataDir() + "/noted", box = dir + "/box", other = dir + "/other";
    fs::remove_all(dir);
    fs::create_directories(box);
    fs::create_directories(other);
    const std::string elsewhere = testenv::WriteText(other + "/x.Mail.In", "mail");
    testenv::WriteText(box + "/x.Mail", "");
    for (const std::string& written : {elsewhere, box + "/../other/x.Mail.In"}) {
        SCOPED_TRACE(written);
        testenv::WriteText(box + "/x.Mail", "");
        const std::string note = testenv::WriteText(NoteOf(box, "x.Mail"), "999999999\nx.Mail\n4\n" + written + "\n");
        SettlePlacings(box, [](const std::string& path) { return path.ends_with(".In"); });
        EXPECT_FALSE(fs::exists(note));
        EXPECT_FALSE(fs::exists(box + "/x.Mail")); // the empty file a kill left
        EXPECT_EQ(testenv::ReadText(elsewhere), "mail");
    }
}

// A file written aside is held by its writer for as long as the writer
// lives: a sweep leaves it while the writer runs and removes it once the
// writer is killed; it never touches a file of another name, a link (nor
// what it points to) or a file a writer holds, on every disk.
class WrittenAside : public ::testing::TestWithParam<bool> {};

TEST_P(WrittenAside, GoesOnlyOnceItsWriterIsGone)
{
    namespace fs = std::filesystem;
    const std::string folder = testenv::Home() + "/aside";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::optional<testenv::ExfatMount> stick;
    if (GetParam()) {
        stick.emplace(folder);
        if (!stick->Mounted())
            GTEST_SKIP() << "no exFAT file system can be mounted here: " << stick->Why();
    }
    const auto ours = [](std::string_view name) { return name.ends_with(".In"); };
    const std::string written = folder + "/a.In", outside = testenv::Home() + "/outside.In";
    testenv::WriteText(outside, "elsewhere");
    testenv::WriteText(folder + "/placed", "mail");
    std::error_code ec;
    fs::create_symlink(outside, folder + "/link.In", ec); // no links on exFAT

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int hold = -1;
        const int fd = CreateExclusiveHeld(written, 0600, hold);
        const bool ok = fd >= 0 && ::write(fd, "half", 4) == 4 && ::close(fd) == 0;
        (void)!::write(ready[1], ok ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    char said = 0;
    EXPECT_EQ(::read(ready[0], &said, 1), 1);
    EXPECT_EQ(said, 'y');
    // Held through a descriptor of its own, also after the one written
    // through is closed; and here in this process too.
    int hold = -1;
    const int fd = CreateExclusiveHeld(folder + "/b.In", 0600, hold);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(RemoveUnheld(folder, ours), 0);
    EXPECT_TRUE(fs::exists(written));
    EXPECT_TRUE(fs::exists(folder + "/b.In"));

    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(RemoveUnheld(folder, ours), 1);
    EXPECT_FALSE(fs::exists(written));
    EXPECT_TRUE(fs::exists(folder + "/b.In"));
    ::close(hold);
    EXPECT_EQ(RemoveUnheld(folder, ours), 1);
    EXPECT_EQ(testenv::ReadText(folder + "/placed"), "mail");
    EXPECT_EQ(testenv::ReadText(outside), "elsewhere");
    std::vector<std::string> left = testenv::ListFiles(folder);
    std::sort(left.begin(), left.end());
    const std::vector<std::string> kept =
        GetParam() ? std::vector<std::string>{"placed"} : std::vector<std::string>{"link.In", "placed"};
    EXPECT_EQ(left, kept);
}

INSTANTIATE_TEST_SUITE_P(Disks, WrittenAside, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ExfatThroughFuse" : "PlainFolder"; });
