/*
 * Checks CInit, which derives folders and the log, user and password file paths from the data
 * folder. It keeps users and passwords in two INI files and writes mail requests into the OutBox
 * folder. Each test seeds the main settings file, then builds a CInit, and some results are read
 * back from disk after the object leaves scope. The user checks cover list order, password lookup
 * without case, and refusal of names and values holding path parts or line breaks. The mail-file
 * checks cover the name format, distinct names across threads, the priority flag kept in the
 * registry, and the error box shown when the folder is missing.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

#include "settings/init.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DataDir;

TEST(Init, PathsAndDefaults)
{
    // The seeded TmpDir value "restart" is relative, so it resolves under the data folder.
    testenv::SeedPelmoIni("[All]\nTmpDir=restart\n");
    CInit init;
    const wxString d = wxString::FromUTF8(DataDir());
    EXPECT_EQ(init.GetMailPath(), d);
    EXPECT_EQ(init.GetOutBoxDir(), d + "/OutBox");
    EXPECT_EQ(init.GetTmpDir(), d + "/restart");
    EXPECT_EQ(init.GetAppLogFile(), d + "/pelmo.log");
    EXPECT_EQ(init.GetPop3LogFile(), d + "/pop3.log");
    EXPECT_EQ(init.GetSmtpLogFile(), d + "/smtp.log");
    EXPECT_EQ(init.GetVspLogFile(), d + "/vsp.log");
    EXPECT_EQ(init.GetUsersFile(), d + "/users.ini");
    EXPECT_EQ(init.GetPasswordsFile(), d + "/passwords.ini");
    EXPECT_EQ(init.GetDomain(), "pelmo.example");
    // SetMailPath and SetRelay are checked in the written file by the next test.
    init.SetMailPath();
    init.SetRelay(true);
    init.SetDomain("boat.example");
}

TEST(Init, SettersReachTheFileAndAgentIsRead)
{
    testenv::SeedPelmoIni("[Agent]\nAgent=Sea Co\nSupUrl=https://sea.example\n");
    {
        CInit init;
        init.SetMailPath();
        init.SetRelay(false);
        init.SetSmtpPort(2500);
        // Keys absent from [Agent], such as Tier1Dealer, come back as empty strings.
        t_Agent a = init.GetAgent();
        EXPECT_EQ(a.Agent, "Sea Co");
        EXPECT_EQ(a.SupUrl, "https://sea.example");
        EXPECT_EQ(a.Tier1Dealer, "");
    }
    std::string ini = testenv::ReadText(DataDir() + "/Pelmo.Ini");
    // SetMailPath with no argument stores the data folder with a trailing '/'. SetSmtpPort appears
    // in the file as Port=2500.
    EXPECT_NE(ini.find("MailPath=" + DataDir() + "/"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Relay=0"), std::string::npos);
    EXPECT_NE(ini.find("Port=2500"), std::string::npos);
}

TEST(Init, UsersAndPasswords)
{
    testenv::SeedPelmoIni();
    // Count=4, but User1 is absent, so the list skips that slot and drops the Postmaster entry,
    // leaving two users.
    testenv::WriteText(DataDir() + "/users.ini", "[User]\nCount=4\nUser0=anna\nUser2=Postmaster\nUser3=bob\n");
    testenv::WriteText(DataDir() + "/passwords.ini", "[Passwords]\nanna=secret $HOME\nbob=\n");
    CInit init;
    // A missing entry and Postmaster are no users.
    EXPECT_EQ(init.GetUserList(), (std::vector<wxString>{"anna", "bob"}));

    struct Case {
        const char* user;
        std::optional<const char*> want;
    } cases[] = {
        {"anna", "secret $HOME"}, // read as stored, never expanded
        {"ANNA", "secret $HOME"}, // names match without case
        {"bob", ""},              // empty entry: empty password
        {"carol", std::nullopt},  // no entry: absent, never a marker
        {"=+=", std::nullopt},
        {"x/../anna", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // Names holding '=' or path parts, and the empty name, read as absent, the same as an
        // unknown user.
        std::optional<wxString> got = init.GetPassword(c.user);
        if (c.want)
            EXPECT_EQ(got.value_or("<absent>"), *c.want) << c.user;
        else
            EXPECT_FALSE(got.has_value()) << c.user;
    }

    EXPECT_TRUE(init.AddUser("carol", "pw3"));
    // Adding an existing user replaces the password without repeating the name. A new user goes to
    // the end of the list.
    EXPECT_TRUE(init.AddUser("anna", "new"));
    EXPECT_EQ(init.GetUserList(), (std::vector<wxString>{"anna", "bob", "carol"}));
    EXPECT_EQ(*init.GetPassword("anna"), "new");
    init.RemoveUser("bob");
    EXPECT_EQ(init.GetUserList(), (std::vector<wxString>{"anna", "carol"}));
    EXPECT_FALSE(init.GetPassword("bob").has_value());
    // A name containing "../" is refused.
    EXPECT_FALSE(init.AddUser("../evil", "x"));
    // A line break in a password would write entries of its own into the
    // passwords file (here a password for bob).
    EXPECT_FALSE(init.AddUser("carol", "pw\n[Passwords]\nbob=known"));
    // A carriage return alone is refused just like a line feed. The refused calls leave the other
    // user absent and the earlier password in place.
    EXPECT_FALSE(init.SetPassword("carol", "pw\rbob=known"));
    EXPECT_FALSE(init.GetPassword("bob").has_value());
    EXPECT_EQ(*init.GetPassword("carol"), "pw3");
    // ResetUserList leaves the list empty.
    init.ResetUserList();
    EXPECT_TRUE(init.GetUserList().empty());

    struct stat st {};
    ::stat((DataDir() + "/passwords.ini").c_str(), &st);
    // The passwords file is saved with owner-only permissions, 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Init, CreateMailFileWritesNamedRequestAndHandlesPriority)
{
    testenv::SeedPelmoIni();
    CInit init;
    fs::create_directories(DataDir() + "/OutBox");
    fs::create_directories(DataDir() + "/tmp/transfer/sub");
    // The restart files lie at two depths under the transfer subfolder, and "nodot" has no
    // extension.
    testenv::WriteText(DataDir() + "/tmp/transfer/client.x", "restart");
    testenv::WriteText(DataDir() + "/tmp/transfer/sub/server.x.bz2", "restart");
    testenv::WriteText(DataDir() + "/tmp/transfer/nodot", "stays");
    // The local servers' state files share the temporary folder: never cleared.
    testenv::WriteText(DataDir() + "/tmp/pop3.state", "stays");

    // Priorities 0 and 2 each create a file and leave the restart files and the flag alone.
    ASSERT_TRUE(init.CreateMailFile("To: mailbot@x\nSubject: size\n\n50", 0));
    ASSERT_TRUE(init.CreateMailFile("second", 2));
    auto files = testenv::ListFiles(DataDir() + "/OutBox");
    ASSERT_EQ(files.size(), 2u);
    // Each name is an 8-digit, a 3–8-digit and a 4-or-more-digit uppercase hex group followed by
    // "SM.Mail". The two names must differ.
    std::regex name("([0-9A-F]{8})([0-9A-F]{3,8})([0-9A-F]{4,})SM\\.Mail");
    std::smatch m1, m2;
    ASSERT_TRUE(std::regex_match(files[0], m1, name)) << files[0];
    ASSERT_TRUE(std::regex_match(files[1], m2, name)) << files[1];
    EXPECT_NE(files[0], files[1]);
    // Each file holds the given text plus one trailing newline.
    EXPECT_EQ(testenv::ReadText(DataDir() + "/OutBox/" + files[0]) +
                  testenv::ReadText(DataDir() + "/OutBox/" + files[1]),
              std::string("To: mailbot@x\nSubject: size\n\n50\n") + "second\n");
    // Neither priority 0 nor 2 touches the restart files or the flag.
    EXPECT_TRUE(testenv::Exists(DataDir() + "/tmp/transfer/client.x"));
    EXPECT_FALSE(GetRegistry().hiprioritymsg);

    // Priority 1 only marks: the transfer's files are the transfer's, which
    // settles them when it begins (they may hold what the server took).
    ASSERT_TRUE(init.CreateMailFile("urgent", 1));
    EXPECT_TRUE(testenv::Exists(DataDir() + "/tmp/transfer/client.x"));
    EXPECT_TRUE(testenv::Exists(DataDir() + "/tmp/transfer/sub/server.x.bz2"));
    EXPECT_TRUE(testenv::Exists(DataDir() + "/tmp/transfer/nodot"));
    EXPECT_TRUE(testenv::Exists(DataDir() + "/tmp/pop3.state"));
    // Priority 1 sets hiprioritymsg both in memory and in the settings file, which a fresh
    // CRegistryBase reads back. No message box is shown.
    EXPECT_TRUE(GetRegistry().hiprioritymsg);
    CRegistryBase fresh;
    EXPECT_TRUE(fresh.GetBool("Misc", "hiprioritymsg", false));
    EXPECT_TRUE(testenv::Notices().Boxes().empty());
}

TEST(Init, CreateMailFileNeverReplacesAndReportsFailure)
{
    testenv::SeedPelmoIni();
    CInit init;
    // No outbox folder: the file cannot be created.
    EXPECT_FALSE(init.CreateMailFile("lost?", 1));
    auto boxes = testenv::Notices().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Message");
    EXPECT_EQ(boxes[0].text, "Could not create mail file.");
    EXPECT_FALSE(GetRegistry().hiprioritymsg);

    // Many requests within one second from several threads: all distinct.
    fs::create_directories(DataDir() + "/OutBox");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Each thread has its own CInit and makes 50 requests. The 4 × 50 requests must give
            // 200 separate files, none overwritten.
            CInit local;
            for (int i = 0; i < 50; ++i)
                local.CreateMailFile("x", 0);
        });
    for (auto& t : threads)
        t.join();
    auto files = testenv::ListFiles(DataDir() + "/OutBox");
    EXPECT_EQ(files.size(), 200u);
}

TEST(Init, ClearOutBoxDeletesDottedFilesAtAnyDepth)
{
    testenv::SeedPelmoIni();
    CInit init;
    testenv::WriteText(DataDir() + "/OutBox/a.Mail", "x");
    testenv::WriteText(DataDir() + "/OutBox/deep/b.Mail", "x");
    testenv::WriteText(DataDir() + "/OutBox/.hidden.Mail", "x");
    testenv::WriteText(DataDir() + "/OutBox/README", "x");
    // Files with a dot in the name go at any depth, a leading-dot name included. Dotless files and
    // subfolders stay.
    init.ClearOutBox();
    EXPECT_FALSE(testenv::Exists(DataDir() + "/OutBox/a.Mail"));
    EXPECT_FALSE(testenv::Exists(DataDir() + "/OutBox/deep/b.Mail"));
    EXPECT_FALSE(testenv::Exists(DataDir() + "/OutBox/.hidden.Mail"));
    EXPECT_TRUE(testenv::Exists(DataDir() + "/OutBox/README"));
    EXPECT_TRUE(fs::is_directory(DataDir() + "/OutBox/deep"));
}
