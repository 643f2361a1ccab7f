// Start-up steps without a window: the data folder and its seed, the
// "Scribe" link, the window title and the mail service's configuration with
// the mail-program stand-ins.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

#include "app/core/startup.h"
#include "settings/inibase.h"
#include "settings/init.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

std::string Fresh(const std::string& name)
{
    const std::string path = testenv::Home() + "/" + name;
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

int Mode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Everything below a folder (links not followed), sorted.
std::vector<std::string> Below(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(Startup, NewDataFolderIsPrivateAndSeededOnce)
{
    const std::string base = Fresh("prepare");
    testenv::WriteText(base + "/res/spool/Net.Ini", "[ISPS]\n0=Network Connection\n");
    testenv::WriteText(base + "/res/spool/OutBox/.keep", "");
    const std::string data = base + "/data.d";

    EXPECT_TRUE(PrepareDataFolder(data, base + "/res"));
    EXPECT_EQ(0700, Mode(data));
    EXPECT_EQ("[ISPS]\n0=Network Connection\n", testenv::ReadText(data + "/Net.Ini"));
    EXPECT_TRUE(fs::is_directory(data + "/OutBox"));

    // A second start neither reports it new nor seeds over what is there.
    testenv::WriteText(data + "/Net.Ini", "mine");
    EXPECT_FALSE(PrepareDataFolder(data, base + "/res"));
    EXPECT_EQ("mine", testenv::ReadText(data + "/Net.Ini"));
}

// A data folder that is there before the first start (made by hand,
// restored from a backup, left by a first start that ended early) gets
// what it lacks of the seed around what it holds: nothing of it is
// replaced, and the keys its "Pelmo.Ini" lacks take the seed's values. An
// empty one counts as new.
TEST(Startup, AnExistingDataFolderIsFilledInAroundWhatItHolds)
{
    const std::string base = Fresh("fill-in");
    const std::string res = base + "/res";
    testenv::WriteText(res + "/spool/Net.Ini", "[ISPS]\n0=Network Connection\n");
    testenv::WriteText(res + "/spool/OutBox/.keep", "");
    testenv::WriteText(res + "/spool/Pelmo.Ini",
                       "[All]\nInboxName=OutBox\nUsers=users.ini\n[POP3]\nPopLog=pop3.log\n[SMTP]\nSMTPLog=smtp.log\n");
    struct Case {
        std::string name;
        std::map<std::string, std::string> holds; // file → text, before the start
        bool isNew;
        std::map<std::string, std::string> settings; // "Section/key" → value after
    };
    const std::map<std::string, std::string> seeded = {{"All/InboxName", "OutBox"},
                                                       {"All/Users", "users.ini"},
                                                       {"POP3/PopLog", "pop3.log"},
                                                       {"SMTP/SMTPLog", "smtp.log"}};
    const std::vector<Case> cases = {
        {"empty", {}, true, seeded},
        {"a restored connection table and mail",
         {{"Net.Ini", "mine"}, {"anna/5F000001001000001.Mail", "Subject: kept\n\nbody\n"}},
         false,
         seeded},
        {"a settings file without the log names",
         {{"Pelmo.Ini", "[All]\nMailPath=/data/\nUsers=crew.ini\n"}},
         false,
         {{"All/MailPath", "/data/"},
          {"All/InboxName", "OutBox"},
          {"All/Users", "crew.ini"},
          {"POP3/PopLog", "pop3.log"},
          {"SMTP/SMTPLog", "smtp.log"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string data = base + "/data.d";
        fs::remove_all(data);
        fs::create_directories(data);
        for (const auto& [file, text] : k.holds)
            testenv::WriteText(data + "/" + file, text);

        EXPECT_EQ(k.isNew, PrepareDataFolder(data, res));
        for (const auto& [file, text] : k.holds)
            if (file != "Pelmo.Ini") {
                EXPECT_EQ(text, testenv::ReadText(data + "/" + file)) << file;
            }
        if (!k.holds.count("Net.Ini")) {
            EXPECT_EQ("[ISPS]\n0=Network Connection\n", testenv::ReadText(data + "/Net.Ini"));
        }
        EXPECT_TRUE(fs::is_directory(data + "/OutBox"));
        CIniBase settings(data + "/Pelmo.Ini", CIniBase::NoExpansion);
        for (const auto& [entry, value] : k.settings) {
            const size_t slash = entry.find('/');
            const std::optional<wxString> found = settings.ReadIniValue(wxString::FromUTF8(entry.substr(0, slash)),
                                                                        wxString::FromUTF8(entry.substr(slash + 1)));
            EXPECT_EQ(value, found ? found->utf8_string() : "(none)") << entry;
        }
    }
}

// A folder of the seed missing from a data folder is made, but not one that
// the record of sent mail remembers a file in (the outbox renamed aside, on
// a disk not mounted): it is away, not empty, and what the record
// remembers must meet its mail once it is back. The temporary folder is the
// one the settings name.
TEST(Startup, AFolderTheRecordOfSentMailRemembersAFileInIsNotMade)
{
    const std::string base = Fresh("away");
    const std::string res = base + "/res";
    testenv::WriteText(res + "/spool/OutBox/.keep", "");
    testenv::WriteText(res + "/spool/Folders.mail3/.keep", "");
    testenv::WriteText(res + "/spool/tmp/.keep", "");
    testenv::WriteText(res + "/spool/Pelmo.Ini", "[All]\nInboxName=OutBox\nTmpDir=tmp\n");
    const std::string digest = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::string settings; // "" for the seed's
        std::string record;   // tmp/transfer/sent.dat, "" for none
        std::string recordAt; // its temporary folder
        bool outboxMade;
    };
    const std::string data = base + "/data.d";
    const std::vector<Case> cases = {
        {"no record", "", "", "tmp", true},
        {"a mail sent", "", digest + " " + data + "/OutBox/5F000001.Mail\n", "tmp", false},
        {"a mail refused, in a folder of the outbox", "",
         "refused:" + digest + " " + data + "//OutBox/sub/5F000002.Mail\n", "tmp", false},
        {"a file of a sending folder", "", digest + " " + data + "/xfer-out/report.txt\n", "tmp", true},
        {"a mail sent, the temporary folder named otherwise", "[All]\nInboxName=OutBox\nTmpDir=scratch\n",
         digest + " " + data + "/OutBox/5F000001.Mail\n", "scratch", false},
        {"a record that does not read whole", "", digest + " " + data + "/OutBox/5F0", "tmp", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(data);
        fs::create_directories(data);
        if (!k.settings.empty())
            testenv::WriteText(data + "/Pelmo.Ini", k.settings);
        if (!k.record.empty())
            testenv::WriteText(data + "/" + k.recordAt + "/transfer/sent.dat", k.record);

        PrepareDataFolder(data, res);
        EXPECT_EQ(k.outboxMade, fs::is_directory(data + "/OutBox"));
        EXPECT_TRUE(fs::is_directory(data + "/Folders.mail3"));
        EXPECT_TRUE(fs::is_directory(data + "/tmp"));
        if (!k.record.empty()) {
            EXPECT_EQ(k.record, testenv::ReadText(data + "/" + k.recordAt + "/transfer/sent.dat"));
        }
    }
}

// The data folder missing or empty at a start is a first start only where
// nothing shows an earlier one: settings written before the first start
// (as an installer or a test writes them) carry no version stamp, which
// every start writes. After an earlier start, or where the data folder is
// a link (to a folder on a stick), a missing or empty folder is the mount
// point of a disk that is out: away, named, and neither made nor seeded.
TEST(Startup, AnEmptyOrMissingDataFolderAfterAnEarlierStartIsAwayNotNew)
{
    const std::string base = Fresh("away-at-start");
    const std::string res = base + "/res";
    testenv::WriteText(res + "/spool/OutBox/.keep", "");
    testenv::WriteText(res + "/spool/Pelmo.Ini", "[All]\nInboxName=OutBox\n");
    enum class Folder { kMissing, kEmpty, kHolding, kMadeWithAFile, kLinkToNothing, kLinkToEmpty, kLinkToHolding };
    struct Case {
        const char* name;
        const char* settings; // the settings file, nullptr for none
        Folder folder;
        const char* away;     // what the reason says, nullptr when the start goes on as before
    };
    const char* const beforeFirst = "[Gateway]\nusername=Skipper\n";
    const char* const earlier = "[Gateway]\nusername=Skipper\n[Misc]\nversion=4.09\n";
    const Case cases[] = {
        {"a first start", nullptr, Folder::kMissing, nullptr},
        {"settings written before the first start", beforeFirst, Folder::kMissing, nullptr},
        {"settings written before the first start, an empty folder made for it", beforeFirst, Folder::kEmpty,
         nullptr},
        {"an earlier start, the folder there", earlier, Folder::kHolding, nullptr},
        {"an earlier start, the folder gone", earlier, Folder::kMissing, "is not there"},
        {"an earlier start, the empty mount point left", earlier, Folder::kEmpty, "is empty"},
        {"an earlier start, a folder the user made anew with a file in it", earlier, Folder::kMadeWithAFile, nullptr},
        {"a link to a folder on a stick that is out", nullptr, Folder::kLinkToNothing, "is not there"},
        {"a link to an empty mount point", beforeFirst, Folder::kLinkToEmpty, "is empty"},
        {"a link to a folder that is there", nullptr, Folder::kLinkToHolding, nullptr},
    };
    const std::string data = base + "/data.d", stick = base + "/stick", settings = base + "/settings";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const std::string& p : {data, stick, settings})
            fs::remove_all(p);
        if (k.settings)
            testenv::WriteText(settings, k.settings);
        switch (k.folder) {
        case Folder::kMissing:
            break;
        case Folder::kEmpty:
            fs::create_directories(data);
            break;
        case Folder::kHolding:
            testenv::WriteText(data + "/Pelmo.Ini", "[All]\n");
            break;
        case Folder::kMadeWithAFile:
            testenv::WriteText(data + "/readme.txt", "");
            break;
        case Folder::kLinkToHolding:
            testenv::WriteText(stick + "/Pelmo.Ini", "[All]\n");
            fs::create_directory_symlink(stick, data);
            break;
        case Folder::kLinkToEmpty:
            fs::create_directories(stick);
            fs::create_directory_symlink(stick, data);
            break;
        case Folder::kLinkToNothing:
            fs::create_directory_symlink(stick, data);
            break;
        }
        const std::vector<std::string> before = Below(base);
        const std::string why = DataFolderAwayAtStart(data, settings);
        if (!k.away) {
            EXPECT_EQ(why, "");
            continue;
        }
        EXPECT_NE(why.find("the data folder " + data + " " + k.away), std::string::npos) << why;
        EXPECT_EQ(Below(base), before) << "something was made";
        // What the start says names the folder, that the folder there again
        // ends it (a fresh one made by the user too, one that holds a file),
        // and how to begin afresh.
        const std::string said = std::string(AwayAtStartText(why, settings).utf8_str());
        EXPECT_NE(said.find("The data folder " + data + " "), std::string::npos) << said;
        EXPECT_NE(said.find("This ends once the folder is there again, now or at a later start"), std::string::npos)
            << said;
        EXPECT_NE(said.find("make the folder at its place with any file in it"), std::string::npos) << said;
        EXPECT_NE(said.find("move the settings file " + settings + " aside"), std::string::npos) << said;
    }
}

TEST(Startup, ScribeLinkIsReplacedButARealFolderStays)
{
    const std::string base = Fresh("scribe");
    ::setenv("XDG_DATA_HOME", (base + "/share").c_str(), 1);

    LinkScribe(base + "/one.d/");
    EXPECT_EQ(base + "/one.d", fs::read_symlink(base + "/share/Scribe").string());
    LinkScribe(base + "/two.d");
    EXPECT_EQ(base + "/two.d", fs::read_symlink(base + "/share/Scribe").string());

    fs::remove(base + "/share/Scribe");
    testenv::WriteText(base + "/share/Scribe/keep.txt", "x");
    LinkScribe(base + "/two.d");
    EXPECT_FALSE(fs::is_symlink(base + "/share/Scribe"));
    EXPECT_EQ("x", testenv::ReadText(base + "/share/Scribe/keep.txt"));

    // Without the variable the link goes under HOME, never beside it.
    ::unsetenv("XDG_DATA_HOME");
    LinkScribe(base + "/two.d");
    EXPECT_EQ(base + "/two.d", fs::read_symlink(testenv::Home() + "/.local/share/Scribe").string());
    EXPECT_FALSE(fs::exists(fs::path(testenv::Home()).parent_path() / "Scribe"));
}

TEST(Startup, WindowTitle)
{
    EXPECT_EQ("Pelmo - Qov, LLC Edition", MakeWindowTitle("Pelmo", "Qov, LLC"));
    EXPECT_EQ("Pelmo", MakeWindowTitle("", "Qov, LLC"));
    EXPECT_EQ("Pelmo", MakeWindowTitle("Boat Mail", ""));
    EXPECT_EQ("Boat Mail - Harbour Edition", MakeWindowTitle("Boat Mail", "Harbour"));
}

TEST(Startup, ConfigureMailWritesServiceAndGivesTheAccountToANewFolderOnly)
{
    testenv::SeedPelmoIni();
    const std::string data = testenv::DataDir();
    const std::string prefs = data + "/profile.DEzaz/prefs.js";
    ::unlink(prefs.c_str());

    MailConfig config;
    config.programPath = "/opt/pelmo/bin/pelmo";
    config.user = "Skipper";
    config.password = "first";
    config.realName = "Sam Skipper";
    config.domain = "boat.example";
    config.relay = false;
    config.appName = "Pelmo";
    config.newDataDir = true;
    ConfigureMailService(config);

    const std::string ini = testenv::ReadText(data + "/Pelmo.Ini");
    EXPECT_NE(std::string::npos, ini.find("MailPath=" + data + "/")) << ini;
    EXPECT_NE(std::string::npos, ini.find("Domain0=boat.example")) << ini;
    EXPECT_NE(std::string::npos, ini.find("Relay=1")) << ini; // stored inverted
    {
        CInit init;
        EXPECT_EQ(wxString("first"), init.GetPassword("Skipper").value_or("-"));
    }
    EXPECT_NE(std::string::npos, testenv::ReadText(prefs).find("\"Skipper@"));
    EXPECT_NE(std::string::npos, testenv::ReadText(prefs).find("\"Sam Skipper\""));

    // A later start: the local user follows the settings, the relay switch
    // too, the names in the profiles are rewritten, but the mail programs'
    // account is not given again.
    config.user = "Mate";
    config.password = "second";
    config.realName = "Max Mate";
    config.relay = true;
    config.newDataDir = false;
    ConfigureMailService(config);
    {
        CInit init;
        EXPECT_EQ(wxString("second"), init.GetPassword("Mate").value_or("-"));
    }
    EXPECT_NE(std::string::npos, testenv::ReadText(data + "/Pelmo.Ini").find("Relay=0"));
    const std::string later = testenv::ReadText(prefs);
    EXPECT_NE(std::string::npos, later.find("\"Skipper@")) << later;
    EXPECT_EQ(std::string::npos, later.find("Mate@")) << later;
    EXPECT_NE(std::string::npos, later.find("\"Max Mate\"")) << later;
}

TEST(Startup, ConfigureMailWithoutAUserAddsNone)
{
    testenv::SeedPelmoIni();
    ::unlink((testenv::DataDir() + "/users.ini").c_str());
    MailConfig config;
    config.domain = "boat.example";
    ConfigureMailService(config);
    CInit init;
    EXPECT_TRUE(init.GetUserList().empty());
}

// The main identity named like a listed local user whose own password is
// another (renamed to an existing user's name while the program was not
// running): that user's password and listing stay, and the clash, naming
// both, is returned and written into the application log. A user of that
// name with the same or no password is the main identity itself and gets
// the account's password.
TEST(Startup, TheMainIdentityNeverTakesAnotherUsersPassword)
{
    struct Case {
        const char* what;
        const char* user;
        const char* passwordsBefore;
        const char* passwordsAfter; // what the users' passwords then are
        const char* clash;          // "" none
    } cases[] = {
        {"another user", "bob", "captain=cap-secret\nbob=bob-secret\n", "captain=cap-secret bob=bob-secret",
         "The main identity bob has the name of the local user Bob, whose password stays as it is"},
        {"another user, other capitals", "BOB", "captain=cap-secret\nbob=bob-secret\n",
         "captain=cap-secret bob=bob-secret",
         "The main identity BOB has the name of the local user Bob, whose password stays as it is"},
        {"the same account again", "captain", "captain=cap-secret\nbob=bob-secret\n",
         "captain=cap-secret bob=bob-secret", ""},
        {"a fresh install's empty password", "captain", "captain=\nbob=bob-secret\n",
         "captain=cap-secret bob=bob-secret", ""},
        // A name with a sub-address is a mailbox in that user's folder.
        {"a sub-address of another user", "bob+crew1", "captain=cap-secret\nbob=bob-secret\n",
         "captain=cap-secret bob=bob-secret", "The main identity bob+crew1 names a mailbox of the local user Bob"},
        {"a sub-address of its own", "captain+deck", "captain=cap-secret\nbob=bob-secret\n",
         "captain=cap-secret bob=bob-secret", ""},
        // The program's own folders are no mailboxes.
        {"the outbox", "OutBox", "captain=cap-secret\nbob=bob-secret\n", "captain=cap-secret bob=bob-secret",
         "The main identity OutBox is the name of one of the program's own files or folders"},
        {"the temporary folder", "TMP", "captain=cap-secret\nbob=bob-secret\n", "captain=cap-secret bob=bob-secret",
         "The main identity TMP is the name of one of the program's own files or folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::SeedPelmoIni();
        const std::string data = testenv::DataDir();
        fs::remove(data + "/pelmo.log");
        testenv::WriteText(data + "/users.ini", "[User]\nCount=2\nUser0=captain\nUser1=Bob\n");
        testenv::WriteText(data + "/passwords.ini", std::string("[Passwords]\n") + c.passwordsBefore);
        MailConfig config;
        config.domain = "boat.example";
        config.user = c.user;
        config.password = "cap-secret";
        const wxString clash = ConfigureMailService(config);
        EXPECT_TRUE(*c.clash ? clash.StartsWith(c.clash) : clash.empty()) << clash;
        CInit init;
        EXPECT_EQ("captain=" + init.GetPassword("captain").value_or("-") +
                      " bob=" + init.GetPassword("bob").value_or("-"),
                  c.passwordsAfter);
        const std::string log = testenv::ReadText(data + "/pelmo.log");
        if (*c.clash) {
            EXPECT_EQ(init.GetUserList(), (std::vector<wxString>{"captain", "Bob"}));
            EXPECT_NE(log.find(c.clash), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("The main identity"), std::string::npos) << log;
        }
    }
}

TEST(Startup, DamagedConnectionTableIsReportedOnce)
{
    const std::string dir = Fresh("netini-report");
    const std::string path = dir + "/Net.Ini";
    const wxString file = wxString::FromUTF8(path);
    EXPECT_EQ(NetIniDamageReport(file), ""); // missing
    testenv::WriteText(path, "[ISPS]\n8=Ship Network\n");
    EXPECT_EQ(NetIniDamageReport(file), ""); // sound
    testenv::WriteText(
        path,
        testenv::ReadText(std::string(PELMO_SOURCE_DIR) + "/fuzz/regressions/netini/netini-duplicate-section.ini"));
    EXPECT_EQ(NetIniDamageReport(file),
              "The connection table " + file +
                  " is damaged (line 7: section [HOSTS] appears again); what can be read "
                  "of it is used.");
}
