// A store the program saves whole from what it read, whose file exists but
// cannot be read (another user's, left by a run as root), is never written
// over: it would be replaced by defaults. The user is told once which file
// and why. The program goes on with the rest. A missing file is still made.
//
// Tests run as root, which reads past any file mode: the stores are loaded
// and saved by a program of their own (storeprobe_helper) with the powers
// that pass file modes dropped.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "settings/inibase.h"
#include "support/testenv.h"

namespace {

const std::string kHelper = PELMO_BINARY_DIR "/tests/storeprobe_helper";
const char* const kDropPowers = "setpriv --inh-caps=-dac_override,-dac_read_search,-fowner "
                                "--bounding-set=-dac_override,-dac_read_search,-fowner ";
constexpr uid_t kStranger = 65534;

// What the user is told of a store loaded again at each use: nothing will
// be saved to it until it can be read.
const char* const kUntilReadable = "Nothing will be saved to this file until it can be read.";

// Every store the helper loads and saves, with what a user had in it and
// what the user is told besides its name and why when it cannot be read.
struct Store {
    const char* name;
    std::string path;
    std::string bytes;
    std::string consequence = kUntilReadable;
};

// The settings are read once per run: the run goes on with defaults.
const char* const kSettingsConsequence = "This run uses the default settings, starts no transfer and saves nothing to "
                                         "this file. Start the program again once the file can be read.";

std::vector<Store> Stores()
{
    const std::string& home = testenv::Home();
    const std::string& data = testenv::DataDir();
    return {
        {"settings file", home + "/.Dunvay",
         "[Gateway]\nusername=skipper\npassword=sea\n[MailPro]\nxack_skipper=41\n", kSettingsConsequence},
        {"mail-server configuration", data + "/Pelmo.Ini",
         "[All]\nUsers=users.ini\nDomain0=boat.example\n[POP3]\nPasswords=passwords.ini\n"},
        {"users file", data + "/users.ini", "[User]\nCount=1\nUser0=skipper\n"},
        {"passwords file", data + "/passwords.ini", "[Passwords]\nskipper=sea\n"},
        {"sub-account store", data + "/xsubacc.dat", std::string("\0\0\0\1\0\0\0\2ab", 10)},
        {"refusal record", data + "/tmp/refused.dat", std::string("\x52\x45\x46\x44\0\0\0\2", 8)},
    };
}

// A HOME holding every store afresh, all of them root's.
void SeedAll()
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(testenv::Home()))
        std::filesystem::remove_all(e.path(), ec);
    ASSERT_TRUE(std::filesystem::create_directories(testenv::DataDir() + "/tmp"));
    for (const Store& s : Stores())
        testenv::WriteText(s.path, s.bytes);
}

struct Seen {
    bool exists = false;
    uid_t uid = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    std::string bytes;
};

Seen Look(const std::string& path)
{
    Seen seen;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return seen;
    seen.exists = true;
    seen.uid = st.st_uid;
    seen.ino = st.st_ino;
    seen.mode = st.st_mode & 07777;
    seen.bytes = testenv::ReadText(path);
    return seen;
}

// Runs the helper over this test's HOME without the powers that pass file
// modes; its standard error and output together.
testenv::RunResult RunHelperAsUser()
{
    return testenv::Run("HOME=" + testenv::ShellQuote(testenv::Home()) + " " + kDropPowers +
                        testenv::ShellQuote(kHelper) + " 2>&1");
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool CanDropPowers()
{
    return testenv::Run(std::string(kDropPowers) + "true 2>/dev/null").status == 0;
}

} // namespace

TEST(UnreadableStore, IsNeverWrittenOverAndIsNamedOnceWithWhy)
{
    if (!CanDropPowers())
        GTEST_SKIP() << "setpriv cannot drop the powers that pass file modes here";
    for (const Store& unreadable : Stores()) {
        SCOPED_TRACE(unreadable.name);
        SeedAll();
        ASSERT_EQ(::chown(unreadable.path.c_str(), kStranger, kStranger), 0);
        ASSERT_EQ(::chmod(unreadable.path.c_str(), 0600), 0);
        const Seen before = Look(unreadable.path);

        const testenv::RunResult run = RunHelperAsUser();
        ASSERT_EQ(run.status, 0) << run.out;

        const Seen after = Look(unreadable.path);
        EXPECT_TRUE(after.exists);
        EXPECT_EQ(after.bytes, unreadable.bytes);
        EXPECT_EQ(after.uid, kStranger);
        EXPECT_EQ(after.ino, before.ino) << "replaced by a file of the same bytes";
        EXPECT_EQ(after.mode, 0600u);
        EXPECT_EQ(Count(run.out, "Could not read " + unreadable.path + ": Permission denied.\n" + unreadable.consequence),
                  1u)
            << run.out;
        EXPECT_EQ(Count(run.out, "Could not read "), 1u) << "only the file that cannot be read:\n" << run.out;
        EXPECT_EQ(run.out.find("can't open"), std::string::npos) << "said once, by us:\n" << run.out;
        // What does not need that file is saved as ever.
        const std::string& home = testenv::Home();
        if (unreadable.path != home + "/.Dunvay") {
            EXPECT_NE(testenv::ReadText(home + "/.Dunvay").find("username=probe"), std::string::npos);
        }
        for (const std::string& folder : {home, testenv::DataDir(), testenv::DataDir() + "/tmp"})
            EXPECT_TRUE(testenv::NoTempFiles(folder)) << folder;
    }
}

// Nothing there: each store is made at its first save, and nobody is told
// anything.
TEST(UnreadableStore, AMissingFileIsStillMade)
{
    if (!CanDropPowers())
        GTEST_SKIP() << "setpriv cannot drop the powers that pass file modes here";
    ASSERT_EQ(::mkdir((testenv::DataDir() + "/tmp").c_str(), 0700), 0);
    testenv::SeedPelmoIni();
    const testenv::RunResult run = RunHelperAsUser();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("Could not read"), std::string::npos) << run.out;
    for (const Store& s : Stores()) {
        SCOPED_TRACE(s.name);
        const Seen seen = Look(s.path);
        EXPECT_TRUE(seen.exists);
        EXPECT_FALSE(seen.bytes.empty());
    }
    EXPECT_NE(testenv::ReadText(testenv::Home() + "/.Dunvay").find("username=probe"), std::string::npos);
    EXPECT_NE(testenv::ReadText(testenv::DataDir() + "/users.ini").find("=probe"), std::string::npos);
}

// A Settings OK whose settings do not reach the file says so in a box, and
// why: the file could not be read at start (this run holds defaults), or it
// cannot be written.
TEST(UnreadableStore, ASettingsOkThatIsNotSavedSaysSoAndWhy)
{
    if (!CanDropPowers())
        GTEST_SKIP() << "setpriv cannot drop the powers that pass file modes here";
    const std::string home = testenv::Home();
    const std::string settings = home + "/.Dunvay";
    struct Row {
        const char* name;
        std::string path; // made another user's: a file, or the folder that holds it
        mode_t mode;
        std::string box;
    };
    const Row rows[] = {
        {"the settings file could not be read", settings, 0600,
         "The settings were not saved: the settings file " + settings + " could not be read when the program "
             "started (Permission denied), so this run holds the default settings and saves nothing to it.\nThe "
             "changes hold until the program ends. Start the program again once the file can be read.\n"},
        {"the settings file cannot be written", home, 0755,
         "The settings were not saved: could not write " + settings + ": Permission denied.\nThe changes hold "
             "until the program ends.\n"},
    };
    struct stat homeAsItWas {};
    ASSERT_EQ(::stat(home.c_str(), &homeAsItWas), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SeedAll();
        ASSERT_EQ(::chown(row.path.c_str(), kStranger, kStranger), 0);
        ASSERT_EQ(::chmod(row.path.c_str(), row.mode), 0);
        const Seen before = Look(settings);
        const testenv::RunResult run =
            testenv::Run("HOME=" + testenv::ShellQuote(home) + " " + kDropPowers + testenv::ShellQuote(kHelper) +
                         " settingsok 2>/dev/null");
        ASSERT_EQ(::chown(home.c_str(), homeAsItWas.st_uid, homeAsItWas.st_gid), 0);
        ASSERT_EQ(::chmod(home.c_str(), homeAsItWas.st_mode & 07777), 0);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.out, row.box);
        EXPECT_EQ(Look(settings).bytes, before.bytes);
    }
}

// A settings snapshot is the user's copy of the settings. None is written
// from defaults that stand in for a settings file that could not be read,
// nor over a snapshot that cannot be read (its own entries would be lost);
// nothing is imported where the settings file could not be read, nor from a
// snapshot that cannot be read. No request to the robot is queued from such
// defaults: it would name no account of the user's. Each says that it
// failed and why, never the words of success, and leaves every file as it
// was.
struct SnapshotRow {
    const char* name;
    const char* command;     // the helper's: export, import, toserver, fromserver
    bool settingsUnreadable; // else the snapshot is another user's
};

class Snapshot : public ::testing::TestWithParam<SnapshotRow> {};

TEST_P(Snapshot, FailsSayingWhyAndLeavesEveryFileAsItWas)
{
    if (!CanDropPowers())
        GTEST_SKIP() << "setpriv cannot drop the powers that pass file modes here";
    const SnapshotRow& row = GetParam();
    const std::string command = row.command;
    SeedAll();
    const std::string& data = testenv::DataDir();
    std::filesystem::create_directories(data + "/OutBox");
    const std::string settings = testenv::Home() + "/.Dunvay";
    const std::string snapshot =
        testenv::WriteText(data + "/snapshot.ini", "[Gateway]\nusername=skipper\npassword=kept-backup\n");
    const std::string unreadable = row.settingsUnreadable ? settings : snapshot;
    ASSERT_EQ(::chown(unreadable.c_str(), kStranger, kStranger), 0);
    ASSERT_EQ(::chmod(unreadable.c_str(), 0600), 0);
    const Seen snapshotBefore = Look(snapshot), unreadableBefore = Look(unreadable);

    const testenv::RunResult run = testenv::Run(
        "HOME=" + testenv::ShellQuote(testenv::Home()) + " " + kDropPowers + testenv::ShellQuote(kHelper) + " " +
        command + (command.ends_with("server") ? "" : " " + testenv::ShellQuote(snapshot)) + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;

    const std::string failed = command == "import" ? "ERROR: Import of settings from " + snapshot + " failed: "
        : command == "export"                      ? "ERROR: Export of settings to " + snapshot + " failed: "
                                                   : "The request was not queued: ";
    const std::string why = row.settingsUnreadable
        ? "the settings file " + settings + " could not be read when the program started (Permission denied), so "
                                            "this run holds the default settings and saves nothing to it"
        : "could not read " + snapshot + ": Permission denied";
    EXPECT_EQ(Count(run.out, failed + why), 1u) << run.out;
    for (const char* success : {"Exported settings", "Imported settings", "can't open"})
        EXPECT_EQ(run.out.find(success), std::string::npos) << run.out;
    if (command.ends_with("server")) {
        EXPECT_EQ(Count(run.out, failed + why + ". Start the program again once the file can be read."), 1u) << run.out;
        for (const char* untrue : {"could not open attachment", "next connection", "/snapshot.ini"})
            EXPECT_EQ(run.out.find(untrue), std::string::npos) << run.out;
    }
    EXPECT_TRUE(testenv::ListFiles(data + "/OutBox").empty()) << "a request mail was queued";

    for (const auto& [before, path] : {std::pair{snapshotBefore, snapshot}, std::pair{unreadableBefore, unreadable}}) {
        SCOPED_TRACE(path);
        const Seen after = Look(path);
        EXPECT_EQ(after.bytes, before.bytes);
        EXPECT_EQ(after.ino, before.ino);
        EXPECT_EQ(after.uid, before.uid);
    }
    for (const std::string& folder : {testenv::Home(), data, data + "/tmp"})
        EXPECT_TRUE(testenv::NoTempFiles(folder)) << folder;
    for (const auto& entry : std::filesystem::directory_iterator(data + "/tmp"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("snapshot")) << entry.path() << " left behind";
}

INSTANTIATE_TEST_SUITE_P(UnreadableStore, Snapshot,
                         ::testing::Values(SnapshotRow{"ExportWhileTheSettingsAreUnread", "export", true},
                                           SnapshotRow{"ImportWhileTheSettingsAreUnread", "import", true},
                                           SnapshotRow{"RobotSnapshotWhileTheSettingsAreUnread", "toserver", true},
                                           SnapshotRow{"RobotRestoreWhileTheSettingsAreUnread", "fromserver", true},
                                           SnapshotRow{"ExportOverAnotherUsersSnapshot", "export", false},
                                           SnapshotRow{"ImportFromAnotherUsersSnapshot", "import", false}),
                         [](const ::testing::TestParamInfo<SnapshotRow>& info) {
                             return std::string(info.param.name);
                         });

// A password request is not started while the settings file could not be
// read (the account would be the defaults'): the box says so and why, not
// that a transfer is in progress.
TEST(UnreadableStore, APasswordRequestNotStartedForTheSettingsSaysWhy)
{
    if (!CanDropPowers())
        GTEST_SKIP() << "setpriv cannot drop the powers that pass file modes here";
    SeedAll();
    const std::string settings = testenv::Home() + "/.Dunvay";
    ASSERT_EQ(::chown(settings.c_str(), kStranger, kStranger), 0);
    ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
    const testenv::RunResult run = testenv::Run("HOME=" + testenv::ShellQuote(testenv::Home()) + " " + kDropPowers +
                                                testenv::ShellQuote(kHelper) + " password 2>/dev/null");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "No password request started: the settings file " + settings +
                  " could not be read when the program started (Permission denied), so this run holds the "
                  "default settings and saves nothing to it. Start the program again once the file can be "
                  "read.\n");
}

// The local servers take their log names from the mail-server configuration:
// when it cannot be read, start-up names that file and why, not a log file
// whose name was never read (the data folder itself).
TEST(UnreadableStore, StartUpNamesTheConfigurationFileTheLogNameCouldNotBeReadFrom)
{
    if (!CanDropPowers())
        GTEST_SKIP() << "setpriv cannot drop the powers that pass file modes here";
    SeedAll();
    const std::string ini = testenv::DataDir() + "/Pelmo.Ini";
    testenv::WriteText(testenv::Home() + "/.Dunvay", "[Mail]\nsmtpport=" + std::to_string(testenv::FreePort()) +
                                                         "\npop3port=" + std::to_string(testenv::FreePort()) + "\n");
    ASSERT_EQ(::chown(ini.c_str(), kStranger, kStranger), 0);
    ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
    const testenv::RunResult run = testenv::Run("HOME=" + testenv::ShellQuote(testenv::Home()) + " " + kDropPowers +
                                                testenv::ShellQuote(kHelper) + " servers 2>/dev/null");
    ASSERT_EQ(run.status, 0);
    for (const char* server : {"SMTP", "POP3"})
        EXPECT_NE(run.out.find(std::string("The ") + server + " server could not open its log file: its name could "
                               "not be read from " + ini + ": Permission denied."),
                  std::string::npos)
            << run.out;
    EXPECT_EQ(run.out.find(testenv::DataDir() + "/:"), std::string::npos) << run.out;
}

// The data folder's stick pulled (the folder gone with it, or the empty
// folder it was mounted on left): a store of it loaded meanwhile holds
// nothing of the file that comes back with the stick, and never saves over
// it. The user is told once that the folder is away, with a title and its
// name, not once per file (three boxes for one pulled disk); told again
// only after a later pull.
TEST(UnreadableStore, AStoreLoadedWhileItsDataFolderIsAwayNeverSavesOverItAndOneBoxSaysSo)
{
    const std::string data = testenv::DataDir(), aside = data + ".stick";
    const char* const files[] = {"Pelmo.Ini", "Net.Ini", "snapshot.ini"};
    for (const bool emptyMountPoint : {false, true}) {
        SCOPED_TRACE(emptyMountPoint ? "the empty mount point left" : "the folder gone");
        for (const char* f : files)
            testenv::WriteText(data + "/" + f, std::string("[All]\nMine=") + f + "\n");
        ASSERT_EQ(DataFolderAway(), ""); // seen holding the program's files
        testenv::Notices().Clear();
        for (int pull = 1; pull <= 2; ++pull) {
            SCOPED_TRACE("pull " + std::to_string(pull));
            std::filesystem::rename(data, aside);
            if (emptyMountPoint)
                std::filesystem::create_directory(data);
            std::vector<std::unique_ptr<CIniBase>> loaded;
            for (const char* f : files)
                loaded.push_back(std::make_unique<CIniBase>(wxString::FromUTF8(data + "/" + f)));
            const auto boxes = testenv::Notices().Boxes();
            ASSERT_EQ(boxes.size(), static_cast<size_t>(pull));
            EXPECT_EQ(boxes.back().caption, "Data Folder Away");
            EXPECT_TRUE(boxes.back().text.starts_with("The data folder " + data + " is ")) << boxes.back().text;

            std::error_code ec;
            std::filesystem::remove(data, ec);
            std::filesystem::rename(aside, data);
            for (size_t i = 0; i < loaded.size(); ++i) {
                loaded[i]->WriteIniString("All", "Mine", "from nothing");
                EXPECT_FALSE(loaded[i]->Flush()) << files[i];
                loaded[i].reset();
                EXPECT_EQ(testenv::ReadText(data + "/" + files[i]), std::string("[All]\nMine=") + files[i] + "\n");
            }
            // Loaded now, a store saves as always.
            CIniBase again(wxString::FromUTF8(data + "/Pelmo.Ini"));
            EXPECT_EQ(again.ReadIniValue("All", "Mine").value_or(""), "Pelmo.Ini");
            EXPECT_EQ(DataFolderAway(), "");
        }
    }
}
