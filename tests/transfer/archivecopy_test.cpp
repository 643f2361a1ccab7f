// The archive copy of a sent file: never over another file, also where the
// name is as long as a file name can be, and never twice for the same bytes.
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

#include "base/fileutil.h"
#include "support/exfatmount.h"
#include "support/placingknob.h"
#include "support/testenv.h"
#include "transfer/archivecopy.h"

namespace fs = std::filesystem;

TEST(ArchiveCopy, EachNewContentGetsANameOfItsOwnAndTheSameBytesNone)
{
    struct Case {
        const char* name;
        std::string file; // its name
    };
    const Case cases[] = {
        {"short", "log.txt"},
        {"longest name", std::string(251, 'n') + ".txt"},
        {"no extension", "README"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = testenv::Home() + "/archivecopy", out = base + "/out", archive = base + "/archive";
        fs::remove_all(base);
        fs::create_directories(out);
        fs::create_directories(archive);
        const std::string file = out + "/" + c.file;
        // Each day's file, and whether a copy is made of it.
        const std::pair<const char*, bool> days[] = {
            {"day one\n", true}, {"day two\n", true}, {"day two\n", false}, {"day three\n", true}};
        for (const auto& [text, copied] : days) {
            testenv::WriteText(file, text);
            const archivecopy::Kept kept = archivecopy::Keep(file, archive);
            EXPECT_EQ(kept.why, "");
            EXPECT_EQ(!kept.made.empty(), copied) << text;
        }
        const std::vector<std::string> names = testenv::ListFiles(archive);
        ASSERT_EQ(names.size(), 3u);
        std::vector<std::string> held;
        for (int n = 0; n < 3; ++n) {
            const std::string name = fileutil::NumberedName(c.file, n);
            EXPECT_LE(name.size(), 255u);
            held.push_back(testenv::ReadText(archive + "/" + name));
        }
        EXPECT_EQ(held, (std::vector<std::string>{"day one\n", "day two\n", "day three\n"}));
    }
}

namespace {

struct StickCase {
    const char* name;
    bool exfat;  // the archive on a real exFAT file system, else the knob
    bool killed; // the first copy's placing killed before its rename
    const char* killedAfter = nullptr; // or killed right after this step of it
};

class ArchiveOnAStick : public ::testing::TestWithParam<StickCase> {
protected:
    void TearDown() override { placingknob::Restore(); }
};

} // namespace

// An archive folder on a disk without links nor a rename that never
// replaces (exFAT through FUSE): each file sent gets its copy, once and
// whole. A copy killed between the empty file that holds its name and the
// rename leaves no empty copy: the next transfer's copy takes the name.
// Killed after the rename, the copy is there and known by its bytes; the
// next transfer leaves nothing of the placing on the stick.
TEST_P(ArchiveOnAStick, EachCopyIsMadeOnceAndWhole)
{
    const std::string base = testenv::Home() + "/archivestick", out = base + "/out", archive = base + "/archive";
    fs::remove_all(base);
    fs::create_directories(out);
    std::optional<testenv::ExfatMount> stick;
    if (GetParam().exfat) {
        stick.emplace(archive);
        if (!stick->Mounted())
            GTEST_SKIP() << "no exFAT file system can be mounted here: " << stick->Why();
    } else {
        fs::create_directories(archive);
    }
    placingknob::Use(!GetParam().exfat);
    const std::string file = testenv::WriteText(out + "/log.txt", "day one\n");
    if (GetParam().killed || GetParam().killedAfter) {
        if (GetParam().killedAfter)
            placingknob::KillAfter(GetParam().killedAfter);
        else
            placingknob::KillNext();
        EXPECT_THROW(archivecopy::Keep(file, archive), placingknob::Killed);
    }
    const bool placedBefore = GetParam().killedAfter && std::string_view(GetParam().killedAfter) == "renamed";
    archivecopy::Kept kept = archivecopy::Keep(file, archive);
    EXPECT_EQ(kept.why, "");
    EXPECT_EQ(kept.made, placedBefore ? std::string() : archive + "/log.txt");
    testenv::WriteText(file, "day two\n");
    kept = archivecopy::Keep(file, archive);
    EXPECT_EQ(kept.why, "");
    EXPECT_EQ(kept.made, archive + "/log (1).txt");
    EXPECT_EQ(archivecopy::Keep(file, archive).made, ""); // the same bytes: kept already
    EXPECT_EQ(testenv::ListFiles(archive), (std::vector<std::string>{"log (1).txt", "log.txt"}));
    EXPECT_EQ(testenv::ReadText(archive + "/log.txt"), "day one\n");
    EXPECT_EQ(testenv::ReadText(archive + "/log (1).txt"), "day two\n");
}

INSTANTIATE_TEST_SUITE_P(
    Disks, ArchiveOnAStick,
    ::testing::Values(StickCase{"WithoutLinksOrRenameThatKeeps", false, false},
                      StickCase{"WithoutLinksOrRenameThatKeepsKilled", false, true},
                      StickCase{"ExfatThroughFuse", true, false}, StickCase{"ExfatThroughFuseKilled", true, true},
                      StickCase{"WithoutLinksOrRenameThatKeepsKilledAfterTheNote", false, false, "noted"},
                      StickCase{"WithoutLinksOrRenameThatKeepsKilledAfterTheRename", false, false, "renamed"},
                      StickCase{"ExfatThroughFuseKilledAfterTheNote", true, false, "noted"},
                      StickCase{"ExfatThroughFuseKilledAfterTheRename", true, false, "renamed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the disk refuses even the third way of naming the copy, the words
// say that the disk of the archive folder refused it.
TEST(ArchiveCopy, ADiskThatRefusesToNameTheCopyIsNamed)
{
    const std::string base = testenv::Home() + "/archiverefused", archive = base + "/archive";
    fs::remove_all(base);
    fs::create_directories(archive);
    const std::string file = testenv::WriteText(base + "/log.txt", "day one\n");
    fileutil::SetPlacingCalls(&placingknob::RefusedAsNotPermitted, &placingknob::RefusedAsUnknown,
                              &placingknob::RefusedAsNotPermitted);
    const archivecopy::Kept kept = archivecopy::Keep(file, archive);
    placingknob::Restore();
    EXPECT_EQ(kept.made, "");
    EXPECT_EQ(kept.why, "the disk of " + archive + " refused to name the copy: Operation not permitted");
    EXPECT_EQ(testenv::ListFiles(archive), std::vector<std::string>{});
}

// A sent file whose name the archive's disk refuses (exFAT: ":", "?", "*")
// is kept under the name received files get there, once for its bytes,
// and Keep says which name was refused; a name the disk takes is kept as
// it is.
TEST(ArchiveCopy, ANameTheDiskRefusesIsKeptUnderTheNameItTakes)
{
    const std::string base = testenv::Home() + "/archivenames", out = base + "/out", archive = base + "/archive";
    fs::remove_all(base);
    fs::create_directories(out);
    testenv::ExfatMount stick(archive);
    if (!stick.Mounted())
        GTEST_SKIP() << "no exFAT file system can be mounted here: " << stick.Why();
    struct Case {
        const char* name;
        const char* kept;
        bool refused;
    } cases[] = {
        {"a:b?.txt", "a_b_.txt", true},
        {"report*.pdf", "report_.pdf", true},
        {"plain.txt", "plain.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = testenv::WriteText(out + "/" + c.name, std::string(c.name) + " bytes\n");
        archivecopy::Kept kept = archivecopy::Keep(file, archive, out);
        EXPECT_EQ(kept.why, "");
        EXPECT_EQ(kept.made, archive + "/" + c.kept);
        EXPECT_EQ(kept.refused, c.refused ? c.name : "");
        EXPECT_EQ(testenv::ReadText(archive + "/" + c.kept), std::string(c.name) + " bytes\n");
        kept = archivecopy::Keep(file, archive, out); // the same bytes: kept already
        EXPECT_EQ(kept.why, "");
        EXPECT_EQ(kept.made, "");
    }
    EXPECT_EQ(testenv::ListFiles(archive), (std::vector<std::string>{"a_b_.txt", "plain.txt", "report_.pdf"}));
}
