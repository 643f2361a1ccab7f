// A store the program saves whole from what it read, whose file exists but
// cannot be read (another user's, left by a run as root), is never written
// over: it would be replaced by defaults. The user is told once which file
// and why. The program goes on with the rest. A missing file is still made.
//
// Tests run as root, which reads past any file mode: the stores are loaded
// and saved by a program of their own (storeprobe_helper) with the powers
// that pass file modes dropped.
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/testenv.h"

namespace {

const std::string kHelper = PELMO_BINARY_DIR "/tests/storeprobe_helper";
const char* const kDropPowers = "setpriv --inh-caps=-dac_override,-dac_read_search,-fowner "
                                "--bounding-set=-dac_override,-dac_read_search,-fowner ";
constexpr uid_t kStranger = 65534;

// Every store the helper loads and saves, with what a user had in it.
struct Store {
    const char* name;
    std::string path;
    std::string bytes;
};

std::vector<Store> Stores()
{
    const std::string& home = testenv::Home();
    const std::string& data = testenv::DataDir();
    return {
        {"settings file", home + "/.Dunvay",
         "[Gateway]\nusername=skipper\npassword=sea\n[MailPro]\nxack_skipper=41\n"},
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
        EXPECT_EQ(Count(run.out, "Could not read " + unreadable.path + ": Permission denied.\nNothing will be "
                                 "saved to this file until it can be read."),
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
