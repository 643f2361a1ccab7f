// Received mail committed by a download, placed into the identity's folder
// as both transfer generations place it: each mail whole, under its own name
// or the next free one, never over a file; the committed folder and its note
// gone once all of it went; what could not go stays, with its note. And the
// folders that cannot take mail, told apart before anything comes down.
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/testenv.h"
#include "support/tools.h"
#include "transfer/receipt.h"

namespace fs = std::filesystem;

namespace {

struct PlaceCase {
    const char* name;
    std::vector<std::string> taken;           // names already in the folder
    bool folderIsFile;                        // a plain file where the folder should be
    std::map<std::string, std::string> names; // what Place gives
    const char* why;                          // how its reason begins, "" for none
};

class Place : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Place, EachMailGoesWholeNeverOverAFile)
{
    const PlaceCase& c = GetParam();
    const std::string ready = testenv::Home() + "/anna.ready", folder = testenv::Home() + "/anna";
    fs::remove_all(ready);
    fs::remove_all(folder);
    fs::create_directories(ready);
    testenv::WriteText(ready + "/.batch", "123\n");
    for (const char* name : {"a", "b"})
        testenv::WriteText(ready + "/" + name, std::string("mail ") + name + "\n");
    if (c.folderIsFile) {
        testenv::WriteText(folder, "not a folder\n");
    } else {
        fs::create_directories(folder);
        for (const std::string& name : c.taken)
            testenv::WriteText(folder + "/" + name, "earlier " + name + "\n");
    }

    const receipt::Placed placed = receipt::Place(ready, folder);
    EXPECT_EQ(placed.names, c.names);
    EXPECT_EQ(placed.why.rfind(c.why, 0), 0u) << placed.why;
    if (*c.why != '\0') {
        // Nothing lost: the mail and the note wait where they were.
        EXPECT_EQ(testenv::ListFiles(ready), (std::vector<std::string>{".batch", "a", "b"}));
        return;
    }
    EXPECT_FALSE(fs::exists(ready));
    for (const auto& [from, to] : placed.names)
        EXPECT_EQ(testenv::ReadText(folder + "/" + to), "mail " + from + "\n");
    for (const std::string& name : c.taken)
        EXPECT_EQ(testenv::ReadText(folder + "/" + name), "earlier " + name + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Receipt, Place,
    ::testing::Values(PlaceCase{"FreeNames", {}, false, {{"a", "a"}, {"b", "b"}}, ""},
                      PlaceCase{"TakenNames", {"a", "a-1", "b-1"}, false, {{"a", "a-2"}, {"b", "b"}}, ""},
                      PlaceCase{"FolderIsAPlainFile", {}, true, {}, "could not move a into "}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST(Receipt, FoldersThatCannotTakeMailAreNamedWithWhy)
{
    const std::string base = testenv::Home() + "/received";
    fs::remove_all(base);
    fs::create_directories(base + "/fine");
    testenv::WriteText(base + "/file", "not a folder\n");
    EXPECT_EQ(receipt::CannotTake(base + "/fine"), "");
    EXPECT_EQ(receipt::CannotTake(base + "/file"), base + "/file: Not a directory");
    EXPECT_EQ(receipt::CannotTake(base + "/none"), base + "/none: No such file or directory");
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's folder needs root to make";
    // Another user's folder that anyone may list, as one run as root
    // leaves it: listed, but not written into.
    const std::string other = base + "/other";
    fs::create_directories(other);
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(other.c_str(), 0755), 0);
    EXPECT_EQ(testenv::InChildWithoutFilePowers(
                  [&] { return receipt::CannotTake(other) == other + ": Permission denied" ? 0 : 1; }),
              0);
    EXPECT_EQ(testenv::InChildWithoutFilePowers([&] { return receipt::CannotTake(base + "/fine").empty() ? 0 : 1; }),
              0);
}

// The note of unacknowledged mail read whole or not at all: a note that is
// there but does not read whole is never taken as holding nothing, and
// what would change it leaves it as it is.
TEST(Receipt, ANoteReadsWholeOrIsNamedAndLeftAsItIs)
{
    struct Row {
        const char* name;
        std::string text;
        bool folder;     // a folder where the note should be
        const char* why; // "" when it reads
        size_t keys;
    };
    const std::string a = receipt::UnackedKey("0123abcd", 12, "a.bz2"), b = receipt::UnackedKey("4567ef", 7, "b c");
    const std::string noLine = "it holds a line that is no note of received mail";
    const std::vector<Row> rows = {
        {"two lines", a + "\n" + b + "\n", false, "", 2},
        {"one line", a + "\n", false, "", 1},
        {"empty", "", false, "it is empty", 0},
        {"cut short", a + "\n" + b, false, "it is cut short", 0},
        {"a line of no note", a + "\nnot a note\n", false, noLine.c_str(), 0},
        {"a size that is no number", "d 12x a.bz2\n", false, noLine.c_str(), 0},
        {"no listed name", "d 12 \n", false, noLine.c_str(), 0},
        {"a blank line", a + "\n\n" + b + "\n", false, noLine.c_str(), 0},
        {"a folder", "", true, "Is a directory", 0},
    };
    const std::string base = testenv::Home() + "/notes";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(base);
        fs::create_directories(base + "/anna");
        const receipt::Files files(base + "/anna", base + "/anna.server.x");
        const std::string note = files.Unacked(receipt::Generation::kPerMessage);
        if (row.folder)
            fs::create_directories(note);
        else
            testenv::WriteText(note, row.text);

        const receipt::NoteRead read = files.ReadUnacked(receipt::Generation::kPerMessage);
        EXPECT_EQ(read.why, row.why);
        EXPECT_EQ(read.keys.size(), row.keys);
        const std::string kept =
            files.KeepUnacked(receipt::Generation::kPerMessage, [](const std::string&) { return false; });
        if (*row.why == '\0') {
            EXPECT_EQ(kept, "");
            EXPECT_FALSE(testenv::Exists(note)); // nothing left: the note goes
            continue;
        }
        EXPECT_EQ(kept, "could not read " + note + " (" + row.why + ")");
        EXPECT_EQ(files.Unreadable(), note + " (" + row.why + ")");
        if (row.folder)
            EXPECT_TRUE(fs::is_directory(note));
        else
            EXPECT_EQ(testenv::ReadText(note), row.text);
    }
}

} // namespace
