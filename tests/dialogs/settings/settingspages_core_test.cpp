#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "base/fileutil.h"
#include "dialogs/settings/connectionpage_core.h"
#include "dialogs/settings/gatewaypage_core.h"
#include "dialogs/settings/zibpage_core.h"
#include "gui/passworddlg_core.h"
#include "mailservice/subaccounts.h"
#include "platform/networklocations.h"
#include "settings/gatewayaccount.h"
#include "settings/registry.h"
#include "settings/scrambler.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

const char* kNetIni = "[HOSTS]\nMain=gw1.example\nBackup=gw2.example\n"
                      "[ISPS]\n1=LAN\n2=Locked\n3=Router\n"
                      "[LAN]\nipproto=network\n"
                      "[Locked]\noverride=NO\ndialno=111\n"
                      "[Router]\nipproto=at\nipdialno=10.1.1.1\nipdialport=5454\ndialno=00881\n";

std::string Conprof() { return testenv::DataDir() + "/conprof.dat"; }

void Seed(const std::string& netIni = kNetIni)
{
    testenv::SeedPelmoIni();
    testenv::WriteText(testenv::DataDir() + "/Net.Ini", netIni);
    fs::remove(Conprof());
    const std::string peers = testenv::Home() + "/peers";
    testenv::WriteText(peers + "/Home", "");
    testenv::WriteText(peers + "/Sat", "");
    SetNetworkLocationsFolder(wxString::FromUTF8(peers));
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    reg.m_DUNInfo = t_DUNInfo();
    reg.m_GatewayInfo = t_GatewayInfo();
}

std::string PyConprof(const std::vector<std::string>& args)
{
    auto r = testenv::Python("dialogs/settings/conprof.py", args);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

} // namespace

TEST(ConnectionProfiles, FileBytesBothWays)
{
    Seed();
    t_DUNInfoArray profiles;
    ASSERT_TRUE(SaveProfiles(profiles));
    EXPECT_EQ(testenv::Hex(testenv::ReadText(Conprof())),
              "00 00 00 00 00 00 00 01 73 00 00 00 03 00 31 00 2E 00 30 69 04 00 00 00 00");
    EXPECT_EQ(fs::status(Conprof()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(LoadProfiles(profiles));
    EXPECT_TRUE(profiles.empty());

    // One profile written by Python's struct code, read by ours, written
    // back byte for byte.
    const std::string sat = R"({"dialoveride": true, "ipdialoverride": true, "leaveopen": false, "persist": true,
        "useifopen": false, "comtimeout": -3, "connection": "Sat", "phonenum": "0088 16", "ipdevpassword": "dévice",
        "ipdialaddr": "127.0.0.1", "ipdialport": 5454, "attempts": 4, "password": "pässwörd", "name": "Sät",
        "secs": 30, "type": 3, "username": "anna"})";
    PyConprof({"write", Conprof(), "[" + sat + "]"});
    const std::string written = testenv::ReadText(Conprof());
    ASSERT_TRUE(LoadProfiles(profiles));
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, wxString::FromUTF8("Sät"));
    EXPECT_EQ(profiles[0].password, wxString::FromUTF8("pässwörd"));
    EXPECT_EQ(profiles[0].comtimeout, -3);
    EXPECT_EQ(profiles[0].ipdialport, 5454);
    EXPECT_EQ(profiles[0].type, 3);
    EXPECT_TRUE(profiles[0].dialoveride);
    ASSERT_TRUE(SaveProfiles(profiles));
    EXPECT_EQ(testenv::Hex(testenv::ReadText(Conprof())), testenv::Hex(written));

    // Damage: a cut file keeps the profiles before the cut; an item of the
    // wrong kind drops its profile and the rest.
    PyConprof({"write", Conprof(), "[" + sat + "," + sat + "]"});
    std::string two = testenv::ReadText(Conprof());
    testenv::WriteText(Conprof(), two.substr(0, two.size() - 3));
    EXPECT_FALSE(LoadProfiles(profiles));
    EXPECT_EQ(profiles.size(), 1u);
    const size_t second = 25 + (two.size() - 25) / 2;
    two[second] = 'i'; // the second profile's first item: a bool tag turned into an int tag
    testenv::WriteText(Conprof(), two);
    EXPECT_FALSE(LoadProfiles(profiles));
    EXPECT_EQ(profiles.size(), 1u);
    fs::remove(Conprof());
    EXPECT_FALSE(LoadProfiles(profiles));
    EXPECT_TRUE(profiles.empty());
}

TEST(GatewayPage, ChecksInOrderAndNormalisesTheUser)
{
    struct Case {
        const char* user;
        const char* realName;
        const char* password;
        bool protect;
        const char* enter;
        const char* verify;
        const char* message; // "" accepted
    } cases[] = {
        {"Anna@boat.example", "Anna Berg", "secret1", false, "", "", ""},
        {"bob", "", "x", true, "a", "b", "Please enter a value for Real Name."},
        {"@boat.example", "", "", false, "", "", ""}, // the user becomes empty and needs no name
        {"bob", "Bob", "x", true, "a", "b", "Access restriction passwords do not match"},
        {"bob", "Bob", "x", true, "", "", "Access restriction passwords must not be blank"},
        {"bo", "Bob", "12345", false, "", "", "Password must be 6 characters or longer."},
        {"bo", "Bob", "123456", false, "", "", "Username must be 3 characters or longer."},
        {"bo", "Bob", "", false, "", "", ""}, // the length rules need both
        {"b b", "Bob", "123456", false, "", "", "The user name cannot hold"},
        {"b=b", "Bob", "123456", false, "", "", "The user name cannot hold"},
        {"bob", "Bob", "pass word", false, "", "", "The password cannot hold"},
        {"bob", "Bob", "pass\tword", false, "", "", "The password cannot hold"},
        // Names of the data folder's own entries would make it the mailbox.
        {"tmp", "Tom", "secret1", false, "", "", "The user name tmp is the name of one of the program's own"},
        {"OutBox", "Otto", "secret1", false, "", "", "The user name OutBox is the name of one of the program's own"},
        {"refused", "Rolf", "", false, "", "", "The user name refused is the name of one of the program's own"},
        {"Users.ini", "Uwe", "secret1", false, "", "", "The user name Users.ini is the name of one of the program's"},
        {"xsubacc.dat", "Xaver", "secret1", false, "", "", "The user name xsubacc.dat is the name of one of the"},
        {"tmpx", "Tom", "secret1", false, "", "", ""},
    };
    for (const Case& c : cases) {
        CGatewayPageCore page;
        page.port = "23";
        page.user = c.user;
        page.realName = c.realName;
        page.password = c.password;
        page.protectSettings = c.protect;
        page.enterPassword = c.enter;
        page.verifyPassword = c.verify;
        const wxString message = page.Check();
        EXPECT_TRUE(*c.message ? message.StartsWith(c.message) : message.empty()) << c.user << ": " << message;
    }
}

TEST(GatewayPage, SavesTheGroupAndChangesTheAccountOnlyWhenItChanged)
{
    Seed();
    int hookRuns = 0;
    SetMailClientAccountHook([&](const wxString&, const wxString&, const wxString&) { ++hookRuns; });
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.m_GatewayInfo.xport, 8025);
    reg.Assign(reg.m_GatewayInfo.username, wxString("old"));

    CGatewayPageCore page;
    page.Load();
    EXPECT_EQ(page.hostNames, (std::vector<wxString>{"Main", "Backup"}));
    EXPECT_EQ(page.portNames, (std::vector<wxString>{"23", "80", "443", "3333", "8025"}));
    page.user = "Anna@Boat.example";
    page.realName = "Anna Berg";
    page.password = "secret12";
    page.protectSettings = true;
    page.enterPassword = page.verifyPassword = "lock";
    wxString message;
    EXPECT_TRUE(page.Save(message)) << message;
    EXPECT_EQ(page.user, "anna");
    EXPECT_EQ(reg.CopyOf(reg.m_GatewayInfo.username), "anna");
    EXPECT_EQ(reg.CopyOf(reg.m_GatewayInfo.xport), 8025) << "an untouched port is kept";
    EXPECT_EQ(ExpectedSettingsPassword(), "lock");
    EXPECT_EQ(hookRuns, 1);

    EXPECT_FALSE(page.Save(message)) << "nothing changed: the mail programs are left alone";
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(hookRuns, 1);

    // A new mail domain after all pages saved reaches the programs once.
    const wxString before = reg.CopyOf(reg.domain);
    reg.Assign(reg.domain, wxString("new.example"));
    ApplyDomainChange(before, true);
    EXPECT_EQ(hookRuns, 1);
    ApplyDomainChange(before, false);
    EXPECT_EQ(hookRuns, 2);
    reg.Assign(reg.domain, before);
    SetMailClientAccountHook(nullptr);

    testenv::WriteText(testenv::DataDir() + "/Net.Ini", "[PORTS]\n443 (SSL)=\n8080=\n");
    CGatewayPageCore ports;
    ports.Load();
    EXPECT_EQ(ports.portNames, (std::vector<wxString>{"443 (SSL)", "8080", "8025"}));
    ports.port = ports.portNames[0];
    ports.Save(message);
    EXPECT_EQ(message, "");
    EXPECT_EQ(reg.CopyOf(reg.m_GatewayInfo.xport), 443);
}

// A main identity named like another listed local user would take that
// user's mailbox and replace its password: refused, whatever the capitals,
// and nothing written. The main identity's own name, in any capitals, and a
// new name stay accepted.
TEST(GatewayPage, RefusesTheNameOfAnotherLocalUser)
{
    Seed();
    testenv::WriteText(testenv::DataDir() + "/users.ini",
                       "[User]\nCount=3\nUser0=Postmaster\nUser1=captain\nUser2=Bob\n");
    const std::string passwords = "[Passwords]\ncaptain=cap-secret\nbob=bob-secret\n";
    testenv::WriteText(testenv::DataDir() + "/passwords.ini", passwords);
    {
        CSubAccounts store;
        ASSERT_TRUE(store.Add("bob", "crew1", "crew-secret"));
        ASSERT_TRUE(store.Save());
    }
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.m_GatewayInfo.username, wxString("captain"));
    reg.Assign(reg.m_GatewayInfo.password, wxString("cap-secret"));
    reg.Assign(reg.m_GatewayInfo.realname, wxString("Cap"));
    struct Case {
        const char* user;
        const char* message; // "" accepted
    } cases[] = {
        {"bob", "The user bob already exists."},
        {"BOB", "The user BOB already exists."},
        {"postmaster", "The user postmaster already exists."},
        // A name with a sub-address is the mailbox of a sub-account of
        // that user, there now or made later.
        {"bob+crew1", "The user name cannot hold"},
        {"bob+later", "The user name cannot hold"},
        {"captain+x", "The user name cannot hold"},
        {"Captain", ""},
        {"captain", ""},
        {"carol", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        CGatewayPageCore page;
        page.Load();
        page.user = c.user;
        const wxString check = page.Check();
        EXPECT_TRUE(*c.message ? check.StartsWith(c.message) : check.empty()) << check;
        if (!*c.message)
            continue;
        wxString message;
        EXPECT_FALSE(page.Save(message));
        EXPECT_EQ(message, check);
        EXPECT_EQ(testenv::ReadText(testenv::DataDir() + "/passwords.ini"), passwords);
        EXPECT_EQ(reg.CopyOf(reg.m_GatewayInfo.username), "captain");
    }
    reg.m_GatewayInfo = t_GatewayInfo();
}

// The two timeouts are in use, and checked, only while they override the
// connection table's; greyed, they keep and save what they hold. In use,
// any number of seconds from 0 that the stored int holds is taken: the
// link counts its waits in 64 bits. What the first-start setup greys (the
// port and the timeouts) is kept unchecked too.
TEST(GatewayPage, TimeoutsAreCheckedOnlyWhileOverriding)
{
    const char* connect = "Seconds before connection timeout must be a number of at least 0.";
    const char* transfer = "Seconds before send/receive timeout must be a number of at least 0.";
    const char* connectLarge = "Seconds before connection timeout is too large.";
    const char* transferLarge = "Seconds before send/receive timeout is too large.";
    const char* port = "The TCP/IP Port # must be a number from 0 to 65535.";
    struct Case {
        bool override;
        bool setupGreys; // the port and both timeouts
        const char* port;
        const char* connect;
        const char* transfer;
        const char* message; // "" saved
        int savedPort = 0, savedConnect = 0, savedTransfer = 0;
    } cases[] = {
        {false, false, "23", "10000", "-1", "", 23, 10000, -1},
        {false, false, "23", "5x", "abc", "", 23, 5, 0},
        {false, false, "23", "99999999999", "-99999999999", "", 23, INT_MAX, INT_MIN},
        {true, false, "23", "10000", "86400", "", 23, 10000, 86400}, // hours on a slow link
        {true, false, "23", "0", " 2147483647 ", "", 23, 0, INT_MAX},
        {true, false, "23", "-1", "60", connect},
        {true, false, "23", "2147483648", "60", connectLarge},
        {true, false, "23", "20", "3000000000", transferLarge},
        {true, false, "23", "20x", "60", connect},
        {true, false, "23", "20", "", transfer},
        {true, false, "23", "20", "-5", transfer},
        {true, false, "70000", "20", "60", port},
        {true, true, "70000", "-1", "5x", "", 70000, -1, 5},
        {false, true, "-3", "", "", "", -3, 0, 0},
    };
    CRegistry& reg = GetRegistry();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.connect) + "/" + c.transfer);
        Seed();
        reg.Assign(reg.m_GatewayInfo.connection_timeout, 20);
        reg.Assign(reg.m_GatewayInfo.xfer_timeout, 60);
        reg.Assign(reg.m_GatewayInfo.xport, 23);
        CGatewayPageCore page;
        page.Load();
        page.timeoutOverride = c.override;
        page.portGreyed = page.connectTimeoutGreyed = page.transferTimeoutGreyed = c.setupGreys;
        page.port = c.port;
        page.connectTimeout.text = c.connect;
        page.transferTimeout.text = c.transfer;
        EXPECT_EQ(page.Check(), c.message);
        wxString message;
        page.Save(message);
        EXPECT_EQ(message, c.message);
        const t_GatewayInfo g = reg.CopyOf(reg.m_GatewayInfo);
        const bool saved = !*c.message;
        EXPECT_EQ(g.xport, saved ? c.savedPort : 23);
        EXPECT_EQ(g.connection_timeout, saved ? c.savedConnect : 20);
        EXPECT_EQ(g.xfer_timeout, saved ? c.savedTransfer : 60);
        EXPECT_EQ(g.bTimeOutOverride, saved && c.override);
    }
}

TEST(SettingsPassword, RecoveryCodeHasTwoDigitsPerStoredByte)
{
    CRegistry& reg = GetRegistry();
    struct Case {
        const char* clear;
        const char* code;
    } cases[] = {{"secret", "220854511326"}, {"", ""}};
    for (const Case& c : cases) {
        reg.Assign(reg.m_GatewayInfo.set_password, ScrambleSettingsPassword(wxString(c.clear)));
        EXPECT_EQ(SettingsRecoveryCode(), c.code);
        EXPECT_EQ(ExpectedSettingsPassword(), c.clear);
    }
    reg.Assign(reg.m_GatewayInfo.set_password, ScrambleSettingsPassword(wxString::FromUTF8("é")));
    EXPECT_EQ(SettingsRecoveryCode().length(), 4u) << SettingsRecoveryCode();
    EXPECT_EQ(ExpectedSettingsPassword(), wxString::FromUTF8("é"));
}

TEST(ConnectionPage, EnableStatesFollowTypeAndLocation)
{
    Seed();
    struct Case {
        int type;     // index in the Type choice (types sorted by id)
        int location; // 0 "Network Connection", 1 "Home", 2 "Sat"
        bool override, ipdial;
    } cases[] = {
        {0, 0, false, false}, // LAN on the plain network
        {0, 1, true, false},  // LAN through a peer
        {1, 1, false, false}, // "override=NO" locks everything
        {2, 0, true, true},   // a type with an IP-dial device
    };
    CConnectionPageCore page;
    page.Load();
    EXPECT_EQ(page.Locations(), (std::vector<wxString>{"Network Connection", "Home", "Sat"}));
    EXPECT_EQ(page.TypeNames(), (std::vector<wxString>{"LAN", "Locked", "Router"}));
    for (const Case& c : cases) {
        page.typeIndex = c.type;
        page.locationIndex = c.location;
        const auto e = page.GetEnables();
        EXPECT_EQ(e.override, c.override) << c.type << "/" << c.location;
        EXPECT_EQ(e.ipdial, c.ipdial) << c.type << "/" << c.location;
    }
}

TEST(ConnectionPage, HostPortOverrideAndDialOverride)
{
    Seed();
    const char* noColon = "Invalid Host[:Port] (nocolon) specified in ip dial override";
    const char* badPort = "The port of the IP Host:Port Override must be a number from 0 to 65535.";
    // The field is in use with a type of an IP-dial device ("Router");
    // with any other ("LAN") it is greyed, unchecked, and saved as it is
    // where it names a host and a port, else the stored ones stay.
    const int router = 2, lan = 0;
    struct Case {
        int type;
        const char* text;
        const char* host; // nullptr: refused with `message`
        int port;
        const char* message = "";
    } cases[] = {
        {router, ":5454", "", 5454},
        {router, "h:", "h", 0},
        {router, "h: 80", "h", 80},
        {router, "h:x", nullptr, 0, badPort},
        {router, "a:b:c", nullptr, 0, badPort},
        {router, "h:80x", nullptr, 0, badPort},
        {router, "h:70000", nullptr, 0, badPort},
        {router, "nocolon", nullptr, 0, noColon},
        {lan, "h:80x", "h", 80},
        {lan, "h:70000", "h", 70000},
        {lan, "a:b:c", "a", 0},
        {lan, "nocolon", "kept", 7},
        {lan, "", "kept", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CConnectionPageCore page;
        page.Load();
        page.typeIndex = c.type;
        page.ipOverride = true;
        page.hostPort = c.text;
        t_DUNInfo record;
        record.ipdialaddr = "kept";
        record.ipdialport = 7;
        const wxString message = page.Collect(record);
        if (!c.host) {
            EXPECT_EQ(message, c.message);
            EXPECT_EQ(record.ipdialaddr, "kept");
            EXPECT_FALSE(page.Save().empty());
            EXPECT_EQ(GetRegistry().CopyOf(GetRegistry().m_DUNInfo.ipdialoverride), false) << "nothing written";
        } else {
            EXPECT_TRUE(message.empty()) << message;
            EXPECT_EQ(record.ipdialaddr, c.host);
            EXPECT_EQ(record.ipdialport, c.port);
        }
    }

    // The dial override shows the type's number; "Default" brings it back.
    CConnectionPageCore page;
    page.Load();
    page.typeIndex = 2;
    page.dialOverride = true;
    page.Refresh();
    EXPECT_EQ(page.phone, "00881");
    EXPECT_EQ(page.hostPort, "10.1.1.1:5454") << "shown greyed while the IP override is off";
    page.phone = "123";
    page.DefaultPhone();
    EXPECT_EQ(page.phone, "00881");
    page.phone = "999";
    page.dialOverride = false;
    page.Refresh();
    EXPECT_EQ(page.phone, "00881") << "an override turned off shows the type's number again";
    t_DUNInfo record;
    record.phonenum = "stored";
    record.ipdialaddr = "stored";
    EXPECT_EQ(page.Collect(record), "");
    EXPECT_EQ(record.phonenum, "stored") << "kept while the dial override is off";
    EXPECT_EQ(record.ipdialaddr, "stored") << "kept while the IP override is off";
}

// The Dial Override number, while in use, is a number to dial: written as
// people write it (blanks, dashes, dots, parentheses) it is taken and
// stored as typed; anything else is refused in the words of the rule and
// nothing is written. Greyed (a type that locks the override), it is not
// checked; a dial refuses it then.
TEST(ConnectionPage, TheDialOverrideNumberIsANumberToDial)
{
    Seed();
    const int lan = 0, locked = 1, router = 2;
    struct Case {
        int type, location;
        const char* text;
        bool taken;
    } cases[] = {
        {router, 0, "00 870 7612 34567", true},
        {router, 0, "+44 (0)20 7946-0958", true},
        {router, 0, "0088.16.0000", true},
        {router, 0, "*99#", true},
        {router, 0, "555,,1", true},
        {lan, 1, "00 870 7612 34567", true},
        {router, 0, "555 OK ATS0=1 OK ATDT555", false},
        {router, 0, "555;ATS0=1", false},
        {router, 0, "555\tATS0=1", false},
        {router, 0, "555\r\nATH", false},
        {router, 0, "555/1", false},
        {router, 0, "five", false},
        {router, 0, "- -", false},
        {router, 0, "(+)", false},
        {router, 0, "", true},
        {lan, 1, "ATDT555", false},
        {locked, 1, "555 OK ATS0=1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CConnectionPageCore page;
        page.Load();
        page.typeIndex = c.type;
        page.locationIndex = c.location;
        page.dialOverride = true;
        page.phone = c.text;
        t_DUNInfo record;
        record.phonenum = "kept";
        const wxString message = page.Collect(record);
        if (c.taken) {
            EXPECT_TRUE(message.empty()) << message;
            EXPECT_EQ(record.phonenum, c.text);
            continue;
        }
        EXPECT_EQ(message,
                  wxString::Format("The Dial Override number \"%s\" is not a number to dial: it may hold only "
                                   "digits, \"+\", \"*\", \"#\" and \",\", at least one digit (blanks, "
                                   "dashes, dots and parentheses between them are left out).",
                                   c.text));
        EXPECT_EQ(record.phonenum, "kept");
        EXPECT_EQ(page.SaveProfileAs(), "Enter a valid profile name");
        page.saveAsName = "Card";
        EXPECT_EQ(page.SaveProfileAs(), message);
        EXPECT_EQ(page.Save(), message);
        EXPECT_FALSE(GetRegistry().CopyOf(GetRegistry().m_DUNInfo.dialoveride)) << "nothing written";
        EXPECT_TRUE(GetRegistry().CopyOf(GetRegistry().m_DUNInfo.phonenum).empty());
    }
}

TEST(ConnectionPage, ProfilesSaveSelectDeleteAndUnknownLocation)
{
    Seed();
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.m_DUNInfo.connection = "Gone";
        reg.m_DUNInfo.type = 3;
        reg.m_DUNInfo.comtimeout = 17;
    }
    CConnectionPageCore page;
    page.Load();
    EXPECT_EQ(page.locationIndex, 0) << "an unknown location shows the plain network";
    EXPECT_EQ(reg.CopyOf(reg.m_DUNInfo.connection), "Gone") << "loading changes no setting";
    EXPECT_EQ(page.typeIndex, 2);

    page.saveAsName = "Default";
    EXPECT_EQ(page.SaveProfileAs(), "Enter a valid profile name");
    page.saveAsName = "Sat";
    page.locationIndex = 2;
    page.userName = "dialer  ";
    EXPECT_EQ(page.SaveProfileAs(), "");
    EXPECT_EQ(page.ProfileChoices(), (std::vector<wxString>{"Default", "Sat"}));
    EXPECT_NE(PyConprof({"read", Conprof()}).find("\"connection\": \"Sat\""), std::string::npos);
    EXPECT_NE(PyConprof({"read", Conprof()}).find("\"username\": \"dialer\""), std::string::npos);

    page.userName = "other";
    page.locationIndex = 0;
    EXPECT_FALSE(page.SelectProfile("Default"));
    EXPECT_EQ(page.userName, "other");
    EXPECT_TRUE(page.SelectProfile("Sat"));
    EXPECT_EQ(page.userName, "dialer");
    EXPECT_EQ(page.locationIndex, 2);

    // Delete, then Cancel: the file still has the profile.
    EXPECT_TRUE(page.DeleteProfile("Sat"));
    EXPECT_EQ(page.ProfileChoices(), (std::vector<wxString>{"Default"}));
    CConnectionPageCore reopened;
    reopened.Load();
    EXPECT_EQ(reopened.ProfileChoices(), (std::vector<wxString>{"Default", "Sat"}));

    // OK: the group as shown, comtimeout kept; the deletion reaches the file.
    EXPECT_EQ(page.Save(), "");
    EXPECT_EQ(reg.CopyOf(reg.m_DUNInfo.name), "Default");
    EXPECT_EQ(reg.CopyOf(reg.m_DUNInfo.connection), "Sat");
    EXPECT_EQ(reg.CopyOf(reg.m_DUNInfo.type), 3);
    EXPECT_EQ(reg.CopyOf(reg.m_DUNInfo.comtimeout), 17);
    EXPECT_EQ(PyConprof({"read", Conprof()}), "[]\n");
}

// The attempts and the wait count only while "persist" is on: only then
// are they checked, up to what the transfer can count. Off, they are greyed
// and saved as they are.
TEST(ConnectionPage, AttemptsAndWaitAreCheckedOnlyWhilePersisting)
{
    // The upper bounds are the transfer's arithmetic: not named.
    const char* attempts = "Number of times to attempt connection must be a number of at least 0.";
    const char* wait = "Seconds to wait between connections must be a number of at least 0.";
    const char* attemptsLarge = "Number of times to attempt connection is too large.";
    const char* waitLarge = "Seconds to wait between connections is too large.";
    struct Case {
        bool persist;
        const char* attempts;
        const char* secs;
        const char* message; // "" saved
    } cases[] = {
        {false, "1000", "90000", ""},        // greyed: saved as stored
        {false, "2147483647", "-5", ""},     // greyed, beyond what is taken in use
        {false, "3x", "90 s", ""},           // greyed: the numbers they begin with
        {true, "1000", "90000", ""},         // a thousand times, a day apart
        {true, "0", "0", ""},                // the least
        {true, "2147483646", "2147483", ""}, // the most the transfer counts
        {true, "2147483647", "30", attemptsLarge},
        {true, "-1", "30", attempts},
        {true, "3x", "30", attempts},
        {true, "3", "2147484", waitLarge},
        {true, "3", "3000000", waitLarge},
        {true, "3", "", wait},
    };
    CRegistry& reg = GetRegistry();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attempts) + "/" + c.secs);
        Seed();
        reg.Assign(reg.m_DUNInfo.attempts, 7);
        reg.Assign(reg.m_DUNInfo.secs, 9);
        CConnectionPageCore page;
        page.Load();
        page.persist = c.persist;
        page.attempts.text = c.attempts;
        page.secs.text = c.secs;
        EXPECT_EQ(page.Check(), c.message);
        EXPECT_EQ(page.Save(), c.message);
        const bool saved = !*c.message;
        EXPECT_EQ(reg.CopyOf(reg.m_DUNInfo.attempts), saved ? std::stoi(c.attempts) : 7);
        EXPECT_EQ(reg.CopyOf(reg.m_DUNInfo.secs), saved ? std::stoi(c.secs) : 9);
        EXPECT_EQ(reg.CopyOf(reg.m_DUNInfo.persist), saved && c.persist);
    }
}

TEST(ConnectionPage, WithoutTypesTheStoredNumberIsKept)
{
    Seed("[HOSTS]\nMain=gw\n");
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.m_DUNInfo.type, 7);
    CConnectionPageCore page;
    page.Load();
    EXPECT_EQ(page.TypeNames(), (std::vector<wxString>{"Network Connection"}));
    EXPECT_EQ(page.typeIndex, -1) << "outside the single-entry list: no selection";
    EXPECT_EQ(page.Save(), "");
    EXPECT_EQ(reg.CopyOf(reg.m_DUNInfo.type), 7);
}

// The port fields of the Gateway, Connection and router pages: a text that
// is not wholly a number from 0 to 65535 is refused with a message naming
// the field and nothing is written (settings, saved profiles). After the
// colon of a host:port, nothing stands for port 0. The gateway's port is a
// name of the connection table's port list, which stands for the number it
// begins with ("443 (SSL)"); one that begins with none is refused.
TEST(PortFields, OutsideZeroTo65535IsRefusedAndNothingIsSaved)
{
    struct Case {
        const char* text;
        int port;     // -1: refused
        int hostPort; // the same after the colon of a host:port
    } cases[] = {
        {"-5", -1, -1},
        {"65536", -1, -1},
        {"70000", -1, -1},
        {"abc", -1, -1},
        {"80x", 80, -1},
        {"1:2", 1, -1},
        {"443 (SSL)", 443, -1},
        {" 8080 alt", 8080, -1},
        {"SSL 443", -1, -1},
        {"(443)", -1, -1},
        {"70000 (alt)", -1, -1},
        {"-1 (none)", -1, -1},
        {"99999999999999999999", -1, -1},
        {"", -1, 0},
        {"0", 0, 0},
        {"65535", 65535, 65535},
        {"2500", 2500, 2500},
        {" 25 ", 25, 25},
    };
    CRegistry& reg = GetRegistry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Seed();
        reg.Assign(reg.m_GatewayInfo.xport, 8025);
        reg.Assign(reg.m_DUNInfo.ipdialport, 7);
        reg.Assign(reg.m_ZIB.port, 9);
        bool refused = c.port < 0;

        CGatewayPageCore gateway;
        gateway.Load();
        gateway.port = c.text;
        wxString message;
        gateway.Save(message);
        EXPECT_EQ(message, refused ? "The TCP/IP Port # must be a number from 0 to 65535." : "");
        EXPECT_EQ(reg.CopyOf(reg.m_GatewayInfo.xport), refused ? 8025 : c.port);

        refused = c.hostPort < 0;

        CConnectionPageCore connection;
        connection.Load();
        connection.typeIndex = 2; // "Router": the field is in use
        connection.ipOverride = true;
        connection.hostPort = wxString("h:") + c.text;
        connection.saveAsName = "Sat";
        const wxString expected =
            refused ? "The port of the IP Host:Port Override must be a number from 0 to 65535." : "";
        EXPECT_EQ(connection.SaveProfileAs(), expected);
        EXPECT_EQ(connection.Save(), expected);
        EXPECT_EQ(reg.CopyOf(reg.m_DUNInfo.ipdialport), refused ? 7 : c.hostPort);
        EXPECT_EQ(fs::exists(Conprof()), !refused);
        if (!refused) {
            EXPECT_NE(PyConprof({"read", Conprof()}).find("\"ipdialport\": " + std::to_string(c.hostPort)),
                      std::string::npos);
        }

        CZIBPageCore router;
        router.Load();
        router.hostPort = wxString("h:") + c.text;
        EXPECT_EQ(router.Check(), refused ? "The port of the IP Host:Port must be a number from 0 to 65535." : "");
        if (!refused)
            router.Save();
        EXPECT_EQ(reg.CopyOf(reg.m_ZIB.port), refused ? 9 : c.hostPort);
    }
}
