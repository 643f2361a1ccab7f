// The i.Scribe profile writer: a profile made from an empty data folder and
// read back with Python's xml.etree, the edge cases of its options, the
// toolbar script, the scrambled password and the restore of an unreadable
// file.
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>

#include "integration/mailclientbaseiscribe2.h"
#include "platform/launcher.h"
#include "platform/process.h"
#include "profiles.h"
#include "settings/scrambler.h"
#include "support/fakelauncher.h"

using namespace profiles;

namespace {

using Attributes = std::map<std::string, std::string>;

// The attributes of the options file as Python reads them.
Attributes ReadOptions(bool decodePassword = false)
{
    // With the scramble key as a second argument, the script also decodes the password and reports
    // its length and bytes.
    std::vector<std::string> args{testenv::DataDir() + "/ScribeOptions.xml"};
    if (decodePassword)
        args.push_back(kScrambleKey);
    auto r = testenv::Python("integration/scribe_options.py", args);
    EXPECT_EQ(r.status, 0) << r.out;
    Attributes attrs;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t nl = r.out.find('\n', pos);
        // A last line without a newline gives npos here; substr then takes the rest of the output,
        // and pos jumps to the end.
        const std::string line = r.out.substr(pos, nl - pos);
        pos = nl == std::string::npos ? r.out.size() : nl + 1;
        const size_t eq = line.find('=');
        // Lines without "=" are skipped; only the first "=" splits the key from the value.
        if (eq == std::string::npos)
            continue;
        std::string value;
        for (size_t i = eq + 1; i < line.size(); ++i) {
            // Undoes the script's escapes: a backslash and "n" become a newline, and a backslash
            // followed by any other character keeps that character. For example, "a\\nb" becomes
            // "a", newline, "b".
            if (line[i] == '\\' && i + 1 < line.size())
                value += line[++i] == 'n' ? '\n' : line[i];
            else
                value += line[i];
        }
        attrs[line.substr(0, eq)] = value;
    }
    return attrs;
}

// Two lowercase hex digits per byte, high nibble first. For example, bytes 0xff and 0x01 give
// "ff01".
std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class ScribeWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        CleanDataFolder();
        m_binDir = FakeProgramDir("Scribe.app/Contents/MacOS", "Scribe");
        m_scripts = testenv::DataDir() + "/programs/Scribe.app/Contents/Resources/Scripts";
        // The scripts folder exists but starts empty, so the tests can see whether the toolbar
        // script gets written.
        fs::create_directories(m_scripts);
        fs::remove(m_scripts + "/pelmo.script");
        GetRegistry().WriteString("Misc", "scribedir", wxString::FromUTF8(m_binDir));
        m_options = testenv::DataDir() + "/ScribeOptions.xml";
    }
    // The launcher is process-wide, so it is cleared after each test.
    void TearDown() override { SetLauncher(nullptr); }

    // Replaces the options file by the shipped one with `optionsAttrs` in
    // the Options element and `plugins` as the Plugins children.
    void WriteOptions(const std::string& optionsAttrs, const std::string& plugins, const std::string& sig = "")
    {
        // A minimal options file: one account holding Identity, Send and Receive, one mail store,
        // and the given plug-ins.
        testenv::WriteText(m_options,
                           "<?xml version=\"1.0\" ?>\n<Options " + optionsAttrs + ">\n<Accounts><Account-0><Identity " +
                               sig +
                               "/><Send/><Receive/></Account-0></Accounts>\n"
                               "<MailStores><MailStore/></MailStores>\n<Plugins>" +
                               plugins + "</Plugins>\n</Options>\n");
    }

    std::string m_binDir, m_scripts, m_options;
};

TEST_F(ScribeWriter, ProfileFromAnEmptyDataFolder)
{
    auto& reg = GetRegistry();
    // The image settings must come out as the Resize attributes. For example, the width of 640
    // becomes ResizeMaxPx and the maximum of 300 becomes ResizeMaxSize.
    reg.m_SocialMedia.bResample = true;
    reg.m_SocialMedia.ImageQuality = 65;
    reg.m_SocialMedia.ImageWidth = 640;
    reg.m_SocialMedia.ImageMax = 300;
    {
        CMailClientBaseIScribe2 writer; // no options file yet: the factory profile
        // Angle brackets, an ampersand and quotes in the full name must be escaped when written,
        // so they read back unchanged.
        writer.InitProfile("/opt/pelmo/pelmo", "alice", "Ann <Lee> & \"Co\"", "Pelmo");
        writer.SetPorts(1100, 2500);
        writer.SetAccount("alice", "secret");
    }
    const std::string data = testenv::DataDir();
    const std::string resources = std::string(PELMO_SOURCE_DIR) + "/resources/";
    // The password is decoded, so its length and bytes can be compared with what SetAccount was
    // given.
    const Attributes a = ReadOptions(true);
    const std::pair<std::string, std::string> expected[] = {
        {"Options@tags", "pelmo"},
        {"Options@ResizeImgAttach", "1"},
        {"Options@ResizeJpegQual", "65"},
        {"Options@ResizeMaxPx", "640"},
        {"Options@ResizeMaxSize", "300"},
        {"Options@author", "support@pelmo.example"},
        {"Options@homepage", "https://www.pelmo.example"},
        {"Options@UserName", "Ann <Lee> & \"Co\""},
        {"Options@SoftwareUpdate", "0"},
        {"Options@SpellCheck", "1"},
        {"Options@SpellCheckDict", "en"},
        {"Options/Accounts/Account-0@AccName", "Pelmo"},
        {"Options/Accounts/Account-0/Identity@Name", "Ann <Lee> & \"Co\""},
        {"Options/Accounts/Account-0/Identity@Email", "alice@pelmo.example"},
        {"Options/Accounts/Account-0/Identity@Reply", "alice@pelmo.example"},
        {"Options/Accounts/Account-0/Identity@Sig",
         "\n\n\n----\nThis e-mail was delivered via satellite phone using Orbitane Ltd's Pelmo software.\nPlease be "
         "kind and keep your replies short.\n\n"},
        {"Options/Accounts/Account-0/Send@HotFolder", data + "/OutBox/"},
        {"Options/Accounts/Account-0/Send@Server", "127.0.0.1:2500"},
        {"Options/Accounts/Account-0/Send@Auth", "0"},
        {"Options/Accounts/Account-0/Send@SSL", "0"},
        {"Options/Accounts/Account-0/Send@AuthType", "0"},
        {"Options/Accounts/Account-0/Receive@HotFolder", data + "/alice"},
        {"Options/Accounts/Account-0/Receive@Server", "127.0.0.1"},
        {"Options/Accounts/Account-0/Receive@Port", "1100"},
        {"Options/Accounts/Account-0/Receive@Name", "alice"},
        {"Options/Accounts/Account-0/Receive@Protocol", "POP3"},
        {"Options/Accounts/Account-0/Receive@CheckEvery", "1"},
        {"Options/Accounts/Account-0/Receive@AutoReceive", "1"},
        {"Options/Accounts/Account-0/Receive@LeaveOnServer", "0"},
        {"Options/Accounts/Account-0/Receive@DelIfLarger", "0"},
        {"Options/Accounts/Account-0/Receive@DelIfLargerSize", "0"},
        {"Options/Accounts/Account-0/Receive@DeleteAfter", "0"},
        {"Options/Accounts/Account-0/Receive@DeleteDays", "0"},
        {"Options/Accounts/Account-0/Receive@MaxSize", "0"},
        {"Options/Accounts/Account-0/Receive@SSL", "0"},
        {"Options/Accounts/Account-0/Receive@SecAuth", "0"},
        {"Options/Accounts/Account-0/Receive@AuthType", "0"},
        {"Options/MailStores/MailStore@Path", data + "/Folders.mail3"},
        {"Options/MailStores/MailStore@Name", "Pelmo Mail"},
        {"Options/Plugins/Plugin[1]@File", resources + "libScribe_GnuPG.dylib"},
        {"Options/Plugins/Plugin[2]@File", "libScribe_Spell.dylib"},
        {"password-length", "6"},
        {"password-bytes", Hex("secret")},
    };
    // A missing attribute is compared as "<absent>", so the failure names it instead of showing an
    // empty value.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(a.count(key) ? a.at(key) : "<absent>", value) << key;

    // The options file holds the scrambled password and is readable by its owner only. The mail
    // folders are 0700.
    EXPECT_EQ(Mode(m_options), 0600);
    EXPECT_EQ(Mode(data + "/OutBox"), 0700);
    EXPECT_EQ(Mode(data + "/alice"), 0700);
    // The new mail store gets a .keep file.
    EXPECT_TRUE(fs::exists(data + "/Folders.mail3/.keep"));
    EXPECT_EQ(Mode(data + "/Folders.mail3"), 0700);
    // The script's button runs the program path that was given to InitProfile.
    EXPECT_EQ(testenv::ReadText(m_scripts + "/pelmo.script"),
              "function OnSatButton(Application, Window, Thing, CallbackId)\n"
              "{\n"
              "System(\"/opt/pelmo/pelmo\", \"\");\n"
              "}\n"
              "\n"
              "function AddSatBtn(Application, Toolbar)\n"
              "{\n"
              "GToolbarAddItem(Toolbar, 35, \"Pelmo\", -1, \"OnSatButton\", 2000);\n"
              "}\n"
              "\n"
              "function Main(App)\n"
              "{\n"
              "AddCallback(\"OnApplicationToolbar\", \"AddSatBtn\");\n"
              "return 1;\n"
              "}\n");
}

TEST_F(ScribeWriter, PasswordBytesEachGiveTwoDigits)
{
    // The cases are empty, one ASCII byte, UTF-8 with multi-byte letters, and raw high bytes.
    const std::string passwords[] = {"", "a", "pässwörd", std::string("\xff\x80\x01", 3)};
    for (const auto& pw : passwords) {
        const std::string encoded = CMailClientBaseIScribe2::EncodePassword(pw);
        EXPECT_EQ(encoded, "binary(" + std::to_string(pw.size()) + "," + Hex(ScramblePassword(pw)) + ")");
        // "binary(", the comma and the closing parenthesis make 9 characters, plus the length
        // digits, plus two per byte. For example, "a" gives 9 + 1 + 2 = 12.
        EXPECT_EQ(encoded.size(), 9 + std::to_string(pw.size()).size() + 2 * pw.size()) << encoded;
    }
    CMailClientBaseIScribe2 writer;
    writer.SetAccount("alice", wxString::FromUTF8("pässwörd"));
    const Attributes a = ReadOptions(true);
    // "pässwörd" has 8 letters but 10 bytes in UTF-8, because ä and ö take two bytes each. The
    // length counts bytes.
    EXPECT_EQ(a.at("password-length"), "10");
    EXPECT_EQ(a.at("password-bytes"), Hex("pässwörd"));
}

struct EdgeCase {
    const char* name;
    // The Options attributes, the Plugins children and the Identity signature attribute that each
    // case starts from.
    std::string optionsAttrs, plugins, sig;
    std::vector<std::pair<std::string, std::string>> expected;
};

TEST_F(ScribeWriter, OptionEdgeCases)
{
    const std::string gnupg = std::string(PELMO_SOURCE_DIR) + "/resources/libScribe_GnuPG.dylib";
    const std::string sigDefault = "\n\n\n----\nThis e-mail was delivered via satellite phone using Orbitane Ltd's "
                                   "Pelmo software.\nPlease be kind and keep your replies short.\n\n";
    // The cases show these rules: the tag is appended unless the tags already contain it as a
    // substring, and an empty dictionary, "0" or one with a region all become "en". A plug-in file
    // naming the GnuPG library is repointed to the bundled one, while lowercase "gnupg.so" and an
    // element without File are left alone.
    const EdgeCase cases[] = {
        {"no tags", "", "", "", {{"Options@tags", "pelmo"}, {"Options@SpellCheckDict", "en"}}},
        {"tags appended", "tags=\"a,b\"", "", "", {{"Options@tags", "a,b,pelmo"}}},
        {"tags holding the word", "tags=\"xpelmox\"", "", "", {{"Options@tags", "xpelmox"}}},
        {"dictionary empty", "SpellCheckDict=\"\"", "", "", {{"Options@SpellCheckDict", "en"}}},
        {"dictionary 0", "SpellCheckDict=\"0\"", "", "", {{"Options@SpellCheckDict", "en"}}},
        {"dictionary with a region", "SpellCheckDict=\"en_GB\"", "", "", {{"Options@SpellCheckDict", "en"}}},
        {"dictionary kept", "SpellCheckDict=\"de\"", "", "", {{"Options@SpellCheckDict", "de"}}},
        {"plug-ins",
         "",
         "<P File=\"libScribe_GnuPG.dylib\"/><Q File=\"old/GnuPG.so\"/><R File=\"gnupg.so\"/><S/>",
         "",
         {{"Options/Plugins/P[1]@File", gnupg},
          {"Options/Plugins/Q[1]@File", gnupg},
          {"Options/Plugins/R[1]@File", "gnupg.so"},
          {"Options/Plugins/S[1]@File", "<absent>"}}},
        {"signature kept, its placeholders filled",
         "",
         "",
         "Sig=\"Regards from %application%\"",
         {{"Options/Accounts/Account-0/Identity@Sig", "Regards from Pelmo"}}},
        {"empty signature", "", "", "Sig=\"\"", {{"Options/Accounts/Account-0/Identity@Sig", sigDefault}}},
    };
    for (const auto& c : cases) {
        WriteOptions(c.optionsAttrs, c.plugins, c.sig);
        {
            CMailClientBaseIScribe2 writer;
            // With no program path, no toolbar script is written, as the check after the loop
            // shows.
            writer.InitProfile(nullptr, "alice", "Ann", "Pelmo");
            writer.SetAccount("alice", "pw");
        }
        const Attributes a = ReadOptions();
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(a.count(key) ? a.at(key) : "<absent>", value) << c.name << ": " << key;
    }
    EXPECT_FALSE(testenv::Exists(m_scripts + "/pelmo.script")) << "no program file, no script";
}

TEST_F(ScribeWriter, HotFolderIsTheMailboxFolderTheServicesUse)
{
    CMailClientBaseIScribe2 writer;
    // The mailbox folder name is the user name in lower case, and it is created on disk.
    writer.InitProfile(nullptr, "Alice", "Ann", "Pelmo");
    const Attributes a = ReadOptions();
    EXPECT_EQ(a.at("Options/Accounts/Account-0/Receive@HotFolder"), testenv::DataDir() + "/alice");
    EXPECT_TRUE(fs::is_directory(testenv::DataDir() + "/alice"));
}

TEST_F(ScribeWriter, UnstorableUserGetsNoMailboxFolder)
{
    CMailClientBaseIScribe2 writer;
    // A user name that would reach outside the data folder gets an empty hot folder, and no
    // directory is created for it.
    writer.InitProfile(nullptr, "../evil", "Ann", "Pelmo");
    const Attributes a = ReadOptions();
    EXPECT_EQ(a.at("Options/Accounts/Account-0/Receive@HotFolder"), "");
    EXPECT_FALSE(fs::exists(testenv::DataDir() + "/../evil"));
}

TEST_F(ScribeWriter, UnreadableOptionsFileIsKeptAsideAndRestored)
{
    testenv::WriteText(m_options, "<Options><Accounts>broken");
    fs::create_directories(testenv::DataDir() + "/Folders.mail3");
    testenv::WriteText(testenv::DataDir() + "/Folders.mail3/Inbox", "my mail");
    CaptureLog log;
    CMailClientBaseIScribe2 writer;
    // With no profile written yet, SetPorts only logs the load failure and leaves the broken file
    // untouched.
    writer.SetPorts(1200, 2600); // only logs: nothing to restore from here
    EXPECT_TRUE(log.Has("Error: Unable to load ini = " + m_options + " "));
    EXPECT_EQ(testenv::ReadText(m_options), "<Options><Accounts>broken");

    // InitProfile moves the unreadable file aside to ".bad" and rebuilds the profile.
    writer.InitProfile(nullptr, "alice", "Ann", "Pelmo");
    EXPECT_EQ(testenv::ReadText(m_options + ".bad"), "<Options><Accounts>broken");
    const Attributes a = ReadOptions(true);
    EXPECT_EQ(a.at("Options/Accounts/Account-0/Receive@Name"), "alice") << "account from the settings";
    // InitProfile is not given a password, so the one found here comes from the stored settings.
    EXPECT_EQ(a.at("password-bytes"), Hex("secret"));
    EXPECT_EQ(a.at("Options/Accounts/Account-0@AccName"), "Pelmo") << "and the names written after";

    // Factory defaults keep an existing mail store: its mail stays, and no .keep file is added.
    writer.FactoryDefaults();
    EXPECT_EQ(testenv::ReadText(testenv::DataDir() + "/Folders.mail3/Inbox"), "my mail");
    EXPECT_FALSE(fs::exists(testenv::DataDir() + "/Folders.mail3/.keep")) << "the mail store is never replaced";
}

TEST_F(ScribeWriter, LaunchAndStopUseOurOptionsFile)
{
    testenv::FakeLauncher launcher;
    SetLauncher(&launcher);
    CMailClientBaseIScribe2 writer;
    writer.Launch();
    const auto calls = launcher.Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The program is launched with -o pointing at this profile's options file.
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{m_binDir + "/Scribe", "-o" + m_options}));

    ::setenv("PELMO_ARGV_STAY", "1", 1);
    const pid_t ours = proc::Spawn({m_binDir + "/Scribe", "-o" + m_options});
    // The second process differs only in its options path, so it shows that Stop matches the whole
    // argument and not a prefix.
    const pid_t decoy = proc::Spawn({m_binDir + "/Scribe", "-o" + m_options + ".other"});
    ::unsetenv("PELMO_ARGV_STAY");
    ASSERT_TRUE(RunsRecorder(ours) && RunsRecorder(decoy));
    writer.Stop();
    // Ours ended by the stop's signal (the stand-in would stay 120 s); the
    // decoy still runs.
    const int ended = testenv::WaitChild(ours, 30000);
    EXPECT_TRUE(ended >= 0 && WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM) << ended;
    int status = 0;
    // A return of 0 with WNOHANG means the second process is still running.
    EXPECT_EQ(::waitpid(decoy, &status, WNOHANG), 0);
    ::kill(decoy, SIGKILL);
    ::waitpid(decoy, &status, 0);
}

} // namespace
