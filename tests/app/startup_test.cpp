// Start-up steps without a window: the data folder and its seed, the
// "Scribe" link, the window title and the mail service's configuration with
// the mail-program stand-ins.
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/startup.h"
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
