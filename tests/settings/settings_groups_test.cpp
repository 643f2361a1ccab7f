// Settings groups, keys and defaults: first and second start, the whole
// table of defaults read back by configparser, the agent block and the mail
// domain fill, and the factory reset.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/deployment.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace {

// Path of the per-user settings file under the test home, the same file GetRegistry uses.
std::string SettingsFile() { return testenv::Home() + "/.Dunvay"; }

// Combines the inode with the modification time down to nanoseconds. Equal stamps mean the file
// was neither replaced nor rewritten in place.
struct FileStamp {
    ino_t inode = 0;
    timespec mtime{};
    bool operator==(const FileStamp& o) const
    {
        return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// A failed stat gives an all-zero stamp, so two stamps of an absent file compare equal.
FileStamp Stamp(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {st.st_ino, st.st_mtim};
}

// Runs the configparser check; returns its complaints (empty when the file
// matches the table).
std::string CheckDefaults(const std::string& mode, const std::string& file, std::vector<std::string> extra = {})
{
    // The mode and file come first, then name=value pairs built from the deployment constants.
    // This lets the script compare against the built values instead of literals. Extra pairs, such
    // as "socialmedia=1", are appended after these.
    std::vector<std::string> args = {mode,
                                     file,
                                     std::string("makerdomain=") + deploy::kMakerDomain,
                                     std::string("gatewayhost=") + deploy::kGatewayHost,
                                     std::string("proxyhost=") + deploy::kProxyHost,
                                     std::string("regemail=") + deploy::kRegistrationEmail,
                                     std::string("supemail=") + deploy::kSupportEmail,
                                     std::string("tel=") + deploy::kTelephone,
                                     std::string("fax=") + deploy::kFax,
                                     std::string("url=") + deploy::kWebsite};
    args.insert(args.end(), extra.begin(), extra.end());
    testenv::RunResult r = testenv::Python("settings/settings_defaults.py", args);
    // A nonzero exit status fails the test, and the script's output is still returned so its
    // complaints appear.
    EXPECT_EQ(r.status, 0);
    return r.out;
}

// Groups of the settings file, as configparser sees them.
std::string Groups(const std::string& file)
{
    // With interpolation=None, "%" in values is not interpreted. Section names are sorted and
    // joined with spaces, and print adds a newline, as in "Gateway Misc Sat\n".
    return testenv::PythonCode("import configparser,sys\n"
                               "c=configparser.RawConfigParser(interpolation=None)\n"
                               "c.optionxform=str; c.read(sys.argv[1])\n"
                               "print(' '.join(sorted(c.sections())))\n",
                               {file})
        .out;
}

} // namespace

TEST(SettingsGroups, FirstStartFillsFourGroupsAndSecondStartWritesNothing)
{
    testenv::SeedPelmoIni(); // names no agent
    // No settings file may exist beforehand, so the first CRegistry is the one that writes the
    // defaults.
    ASSERT_FALSE(testenv::Exists(SettingsFile()));
    {
        CRegistry first;
        EXPECT_EQ(first.domain, deploy::kMakerDomain);
        EXPECT_EQ(first.m_GatewayInfo.gateway, deploy::kGatewayHost);
        EXPECT_EQ(first.version, "4.09");
        EXPECT_EQ(first.eaddr, "@"); // built before the domain was filled in
    }
    // Mode "firststart" checks the file exactly as the first load left it.
    EXPECT_EQ(CheckDefaults("firststart", SettingsFile()), "");
    struct stat st {};
    ASSERT_EQ(::stat(SettingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Stamp and text are taken after the first start; the second start must change neither.
    const FileStamp before = Stamp(SettingsFile());
    const std::string text = testenv::ReadText(SettingsFile());
    {
        CRegistry second;
        EXPECT_EQ(second.domain, deploy::kMakerDomain);
        second.SaveSat(); // re-storing unchanged values writes nothing either
        second.SaveMisc();
    }
    // FileStamp defines only operator==, hence EXPECT_TRUE rather than EXPECT_EQ.
    EXPECT_TRUE(Stamp(SettingsFile()) == before);
    EXPECT_EQ(testenv::ReadText(SettingsFile()), text);
}

TEST(SettingsGroups, ExportHoldsEveryKeyWithItsDefault)
{
    testenv::SeedPelmoIni();
    CRegistry& reg = GetRegistry();
    const std::string out = testenv::DataDir() + "/export.ini";
    ASSERT_EQ(reg.Export(wxString::FromUTF8(out)), "");
    // SaveAll leaves SocialMedia and the high-priority flag to their own savers.
    EXPECT_EQ(CheckDefaults("all", out), "");

    // Once SaveSocialMedia has stored its group, the second export carries it, and the checker is
    // told so with "socialmedia=1".
    reg.SaveSocialMedia();
    const std::string out2 = testenv::DataDir() + "/export2.ini";
    ASSERT_EQ(reg.Export(wxString::FromUTF8(out2)), "");
    EXPECT_EQ(CheckDefaults("all", out2, {"socialmedia=1"}), "");
}

TEST(SettingsGroups, SaversStoreTheMembersAndLoadReadsThemBack)
{
    testenv::SeedPelmoIni();
    {
        // Members from several groups are set and saved inside a scope, so this object is
        // destroyed before the second CRegistry reads the file.
        CRegistry reg;
        reg.m_GPSInfo.GSPBaud = "9600";
        reg.m_Tracking.PauseKeepAliaveInterval = 30;
        reg.m_Tracking.ZIBisat = true;
        reg.m_DUNInfo.name = "Boat phone";
        reg.m_DUNInfo.dialoveride = true;
        reg.m_ZIB.md5sum = "abc";
        reg.persist = false; // Lumo
        reg.idle = 7;        // IriWifi
        reg.eaddr = "me@boat.example";
        reg.SaveAll();
    }
    CRegistry again;
    EXPECT_EQ(again.m_GPSInfo.GSPBaud, "9600");
    EXPECT_EQ(again.m_Tracking.PauseKeepAliaveInterval, 30);
    EXPECT_TRUE(again.m_Tracking.ZIBisat);
    EXPECT_EQ(again.m_DUNInfo.name, "Boat phone");
    EXPECT_TRUE(again.m_DUNInfo.dialoveride);
    EXPECT_EQ(again.m_ZIB.md5sum, "abc");
    EXPECT_FALSE(again.persist);
    EXPECT_EQ(again.idle, 7);
    EXPECT_EQ(again.m_ZIB.idle, 60); // same key in another group
    EXPECT_EQ(again.eaddr, "me@boat.example");
    const std::string text = testenv::ReadText(SettingsFile());
    // The DUN name is stored under the key "profile" in the file.
    EXPECT_NE(text.find("profile=Boat phone"), std::string::npos) << text;
}

// Stored texts come back exactly as saved: a password that holds "$HOME"
// or a backslash before a dollar sign is not rewritten from the environment.
TEST(SettingsGroups, TextsWithDollarSignsComeBackAsStored)
{
    testenv::SeedPelmoIni();
    // The value contains $HOME, ${USER} and a backslash before $PATH. Each must come back
    // unchanged from both groups.
    const wxString password = "pa$HOME/x${USER}y\\$PATH";
    {
        CRegistry reg;
        reg.m_GatewayInfo.password = password;
        reg.m_DUNInfo.password = password;
        reg.SaveGateway();
        reg.SaveConnection();
    }
    CRegistry again;
    EXPECT_EQ(again.m_GatewayInfo.password, password);
    EXPECT_EQ(again.m_DUNInfo.password, password);
    // GetString reads the stored text directly, without going through the member.
    EXPECT_EQ(again.GetString("Gateway", "password", ""), password);
}

TEST(SettingsGroups, StoredValuesThatAreNoNumbersTakeTheDefault)
{
    testenv::SeedPelmoIni();
    // Each numeric key holds text the loader must reject: letters, a trailing letter, and a very
    // long number. The members then take their defaults 443, 20 and 60.
    testenv::WriteText(SettingsFile(),
                       "[Gateway]\nxport=abc\nconnection_timeout=12x\n"
                       "xfer_timeout=99999999999\nusername=\n");
    CRegistry reg;
    EXPECT_EQ(reg.m_GatewayInfo.xport, 443);
    EXPECT_EQ(reg.m_GatewayInfo.connection_timeout, 20);
    EXPECT_EQ(reg.m_GatewayInfo.xfer_timeout, 60);
}

// ---------------------------------------------------------------------------
// Agent block and mail domain

struct AgentRow {
    // The instantiation's name lambda uses this as the suffix of each test name.
    const char* name;
    const char* pelmoIni; // extra text of Pelmo.Ini
    const char* settings; // settings file before the start
    const char* agent;
    const char* tier1;
    const char* appName;
    const char* company;
    const char* agentDomain; // nullptr: the maker's domain
    const char* satDomain;   // nullptr: the maker's domain
    const char* eaddr;
    // Tells whether the load had to save the Sat group. The test detects this through the
    // "blockrestart=" key written with it.
    bool satSaved;
};

const AgentRow kAgentRows[] = {
    {"Defaults", "", "", "Qov", "Qov", "Pelmo", "Qov, LLC", nullptr, nullptr, "@", true},
    // The mail-server configuration names an agent: its block alone counts.
    {"AgentFromPelmoIni", "[Agent]\nAgent=SeaCo\nTier1Dealer=SC\nAppName=SeaMail\nDomain=sea.example\n",
     "[Agent]\nAgent=Other\nTier1Dealer=OT\nCompanyName=Other Ltd\nDomain=other.example\n", "SeaCo", "SC", "SeaMail",
     "", "sea.example", "sea.example", "@", true},
    {"Tier1FromSettings", "[Agent]\nAgent=SeaCo\n", "[Agent]\nTier1Dealer=OT\n", "SeaCo", "OT", "", "", "", nullptr,
     "@", true},
    {"Tier1Default", "[Agent]\nAgent=SeaCo\n", "", "SeaCo", "Qov", "", "", "", nullptr, "@", true},
    // No agent there: the settings file's group, each missing key its default.
    {"AgentFromSettings", "",
     "[Agent]\nAgent=Other\nTier1Dealer=OT\nDomain=other.example\n[Gateway]\nusername=sailor\n", "Other", "OT", "Pelmo",
     "Qov, LLC", "other.example", "other.example", "sailor@", true},
    // Empty Sat and Agent domains: the mail-server configuration's domain.
    {"DomainFromPelmoIni", "[All]\nDomain0=boat.example\n", "[Agent]\nAgent=\nDomain=\n", "", "Qov", "Pelmo",
     "Qov, LLC", "", "boat.example", "@", true},
    // A stored domain stays, and the Sat group is not saved.
    {"StoredDomainStays", "", "[Sat]\ndomain=mine.example\n[Gateway]\nusername=sailor\n", "Qov", "Qov", "Pelmo",
     "Qov, LLC", nullptr, "mine.example", "sailor@mine.example", false},
};

class AgentBlock : public ::testing::TestWithParam<AgentRow> {};

TEST_P(AgentBlock, LoadGivesTheRowsResult)
{
    const AgentRow& row = GetParam();
    // The settings file is written only when the row gives text; otherwise the load starts with no
    // file.
    testenv::SeedPelmoIni(row.pelmoIni);
    if (*row.settings)
        testenv::WriteText(SettingsFile(), row.settings);
    CRegistry reg;
    // These default values stand in for the rows whose domain fields are nullptr.
    const t_Agent d = DefaultAgent();
    EXPECT_EQ(reg.m_Agent.Agent, row.agent);
    EXPECT_EQ(reg.m_Agent.Tier1Dealer, row.tier1);
    EXPECT_EQ(reg.m_Agent.AppName, row.appName);
    EXPECT_EQ(reg.m_Agent.CompanyName, row.company);
    EXPECT_EQ(reg.m_Agent.Domain, row.agentDomain ? wxString(row.agentDomain) : d.Domain);
    EXPECT_EQ(reg.domain, row.satDomain ? wxString(row.satDomain) : d.Domain);
    EXPECT_EQ(reg.eaddr, row.eaddr);
    // The Sat group (with the Mail restart keys) is in the file only when
    // the domain had to be filled in.
    const std::string text = testenv::ReadText(SettingsFile());
    // "blockrestart=" serves as the marker that the Sat group was saved during the load.
    EXPECT_EQ(text.find("blockrestart=") != std::string::npos, row.satSaved) << text;
    // In every row, the Sat domain read through the store matches the loaded member.
    EXPECT_EQ(reg.GetString("Sat", "domain", "<absent>"), reg.domain);
}

// Each instance is named after its row, for example ".../LoadGivesTheRowsResult/Defaults".
INSTANTIATE_TEST_SUITE_P(Rows, AgentBlock, ::testing::ValuesIn(kAgentRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsGroups, AgentDefaultsAreTheMakersContacts)
{
    const t_Agent d = DefaultAgent();
    EXPECT_EQ(d.Domain, deploy::kMakerDomain);
    EXPECT_EQ(d.RegEmail, deploy::kRegistrationEmail);
    EXPECT_EQ(d.SupEmail, deploy::kSupportEmail);
    // The support fax, telephone and website are expected to equal the registration ones.
    EXPECT_EQ(d.SupFax, d.RegFax);
    EXPECT_EQ(d.SupTel, d.RegTel);
    EXPECT_EQ(d.SupUrl, d.RegUrl);
}

TEST(SettingsGroups, VersionStampedAlreadyCausesNoMiscSave)
{
    testenv::SeedPelmoIni();
    testenv::WriteText(SettingsFile(),
                       "[Misc]\nversion=4.09\n[Sat]\ndomain=mine.example\n"
                       "[Gateway]\ngateway=gw.example\n");
    // The file already holds the current version and a stored domain, so the load must not touch
    // it.
    const FileStamp before = Stamp(SettingsFile());
    {
        CRegistry reg;
        EXPECT_EQ(reg.m_GatewayInfo.gateway, "gw.example");
    }
    EXPECT_TRUE(Stamp(SettingsFile()) == before);

    testenv::WriteText(SettingsFile(),
                       "[Misc]\nversion=4.08\n[Sat]\ndomain=mine.example\n"
                       "[Gateway]\ngateway=gw.example\n");
    {
        CRegistry reg;
    }
    // Restamping an older version rewrites the Misc group but adds no group; Sat is not saved
    // because a domain is already stored.
    EXPECT_EQ(Groups(SettingsFile()), "Gateway Misc Sat\n");
    EXPECT_NE(testenv::ReadText(SettingsFile()).find("version=4.09"), std::string::npos);
}

TEST(SettingsGroups, ResetKeepsTheAgentAndDropsTheRest)
{
    testenv::SeedPelmoIni();
    // The text is loaded as the settings file before GetRegistry is used, so the registry starts
    // with these values.
    testenv::LoadSettingsFile("[Agent]\nAgent=Other\nTier1Dealer=OT\n"
                              "[Frame]\nx=10\n[Tracking]\nUpdateInterval=5\n"
                              "[Settings Dialog]\nwidth=300\n");
    CRegistry& reg = GetRegistry();
    // This precondition confirms the Frame value from the loaded text.
    ASSERT_EQ(reg.x, 10);
    reg.m_GatewayInfo.username = "sailor"; // never saved
    reg.ResetToDefaults();

    // Frame x and the Tracking interval return to their defaults of 0 and 60, and the unsaved
    // username is cleared as well.
    EXPECT_EQ(reg.x, 0);
    EXPECT_EQ(reg.m_Tracking.UpdateInterval, 60);
    EXPECT_EQ(reg.m_GatewayInfo.username, "");
    EXPECT_EQ(reg.m_Agent.Agent, "Other");
    EXPECT_EQ(reg.m_Agent.Tier1Dealer, "OT");
    // After the reset, the file holds only these five groups; Frame, Tracking and Settings Dialog
    // are gone.
    EXPECT_EQ(Groups(SettingsFile()), "Agent Gateway Mail Misc Sat\n");
    const std::string text = testenv::ReadText(SettingsFile());
    EXPECT_NE(text.find("Agent=Other"), std::string::npos) << text;
    // The kept agent block is stored with the default AppName filled in next to the kept Agent
    // value.
    EXPECT_NE(text.find("AppName=Pelmo"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(SettingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
