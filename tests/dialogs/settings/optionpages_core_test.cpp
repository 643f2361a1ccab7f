/*
 * Tests for the core logic behind several settings pages: mail filter, images, social media,
 * miscellaneous, the LUMO page and email. Each page core is filled by Load from the registry
 * returned by GetRegistry, edited through its public fields, validated by Check and written back
 * by Save. Check returns an empty string when it accepts the page, and otherwise the message to
 * show. Results are read back through CopyOf, through files parsed by Python helpers, and through
 * the counters in testenv::Context. The registry is shared across tests, so a test that leaves
 * unusual values behind resets its group afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "dialogs/settings/emailpage_core.h"
#include "dialogs/settings/imageresample_core.h"
#include "dialogs/settings/lumopage_core.h"
#include "dialogs/settings/mailfilterpage_core.h"
#include "dialogs/settings/miscpage_core.h"
#include "dialogs/settings/sailblogspage_core.h"
#include "settings/gatewayaccount.h"
#include "settings/registry.h"
#include "support/testenv.h"

TEST(MailFilterPage, OutOfRangeNotifyShowsTheFirstChoiceAndTheListIsSavedSorted)
{
    CRegistry& reg = GetRegistry();
    // Stores 5, a value past the last choice. Load shows the first choice (0), and Save then
    // writes 0 back.
    reg.Assign(reg.bigmailnotifyenum, 5);
    CMailFilterPageCore page;
    page.Load();
    EXPECT_EQ(page.bigMailNotify, 0);
    page.whitelist = {"Alpha.example", "mid.example"};
    page.useWhitelistOnSend = true;
    page.Save();
    EXPECT_EQ(reg.CopyOf(reg.bigmailnotifyenum), 0);
    EXPECT_TRUE(reg.CopyOf(reg.usewhitelistonsend));
    // The helper prints the entry count, then one entry per line, as a check that Save wrote the
    // list to the file.
    auto r = testenv::Python("mailservice/whitelist_file.py", {"read", testenv::DataDir() + "/xmailfilt.dat"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "2\nAlpha.example\nmid.example\n");

    // The page shows a file's list sorted, whatever its order.
    testenv::Python("mailservice/whitelist_file.py",
                    {"write", testenv::DataDir() + "/xmailfilt.dat", "2", "zed", "abc"});
    // Load reads the list again from the file, which now holds "zed" then "abc", so an equal
    // vector proves the page sorts on load.
    page.Load();
    EXPECT_EQ(page.whitelist, (std::vector<wxString>{"abc", "zed"}));
}

TEST(ImagesPage, Bounds)
{
    // The upper bounds are what an int holds, none of the setting's own:
    // the messages name the lower bounds alone.
    const char* width = "The image width must be at least 16 pixels.";
    // Only the start of each text is the rule. A text that is not wholly a number, such as "640x",
    // "abc" or "20 KB", gets the lower-bound message rather than a parse error.
    const char* size = "The maximum image size must be 0 (no limit) or more KBytes.";
    const char* wide = "The image width is too large.";
    const char* large = "The maximum image size is too large.";
    struct Case {
        bool resample;
        const char* width;
        const char* maxSize;
        const char* message; // "" accepted
    } cases[] = {
        {true, "16", "0", ""},
        {true, "10000", "300", ""},
        {true, " 640 ", "1048576", ""},
        {true, "12000", "1048577", ""}, // wide and large: what a user may mean
        {true, "15", "300", width},
        {true, "2147483648", "300", wide},
        {true, "3000000000", "300", wide},
        {true, "2147483647", "300", ""},
        {true, "0", "300", width},
        {true, "640x", "300", width},
        {true, "abc", "300", width},
        {true, "", "300", width},
        {true, "300", "-1", size},
        {true, "300", "", size},
        {true, "300", "2147483648", large},
        {true, "300", "99999999999999999999", large},
        {true, "3000000000", "-1", wide},
        {true, "300", "20 KB", size},
        // Greyed while not resampling: kept as they are, never refused.
        {false, "0", "-1", ""},
        {false, "abc", "", ""},
    };
    // Each case uses a fresh page that is never loaded or saved, so only Check is exercised and
    // the registry is left untouched.
    for (const Case& c : cases) {
        CImagePageCore page;
        page.resample = c.resample;
        page.width.text = c.width;
        page.maxSize.text = c.maxSize;
        // The width is checked before the size: in the "3000000000"/"-1" case both fields are bad,
        // and the width message wins.
        EXPECT_EQ(page.Check(), c.message) << c.width << "/" << c.maxSize;
    }
}

TEST(SocialMediaPage, OtherSubscriptionIsStoredAndReadBack)
{
    CRegistry& reg = GetRegistry();
    // Starting from true means reading back false proves that Save wrote the change.
    reg.Assign(reg.m_Sailblogs.bPro, true);
    CSailblogsPageCore page;
    page.Load();
    EXPECT_TRUE(page.pro);
    page.pro = false;
    page.remoteEmail = "me@blog.example";
    page.twitterToken = "tok";
    page.Save();
    CSailblogsPageCore again;
    again.Load();
    EXPECT_FALSE(again.pro);
    EXPECT_EQ(again.remoteEmail, "me@blog.example");
    EXPECT_EQ(again.twitterToken, "tok");
    // The test holds the settings lock while reading the settings file directly, as it does
    // elsewhere whenever it goes around Assign and CopyOf.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    CRegistryBase onDisk(reg.GetFilePath());
    // The default is true, so a missing key would fail the check just as a stored true would.
    EXPECT_FALSE(onDisk.GetBool("Sailblogs", "bPro", true));
}

// Every account field of the page has a place of its own in the settings:
// what is typed into one never lands in another, and all come back.
TEST(SocialMediaPage, EachFieldIsStoredInItsOwnPlace)
{
    // Pairs a page member, as a pointer to member, with a function reading the registry slot it
    // should reach. This lets one loop cover all seven fields.
    struct Field {
        wxString CSailblogsPageCore::*member;
        wxString (*stored)(const CRegistry& reg);
    };
    const Field fields[] = {
        {&CSailblogsPageCore::dbEmail, [](const CRegistry& r) { return r.CopyOf(r.m_SocialMedia.dbEmail); }},
        {&CSailblogsPageCore::twitterToken, [](const CRegistry& r) { return r.CopyOf(r.m_SocialMedia.twitterToken); }},
        {&CSailblogsPageCore::twitterSecret,
         [](const CRegistry& r) { return r.CopyOf(r.m_SocialMedia.twitterSecret); }},
        {&CSailblogsPageCore::linkedInToken,
         [](const CRegistry& r) { return r.CopyOf(r.m_SocialMedia.linkedInToken); }},
        {&CSailblogsPageCore::linkedInSecret,
         [](const CRegistry& r) { return r.CopyOf(r.m_SocialMedia.linkedInSecret); }},
        {&CSailblogsPageCore::remoteEmail, [](const CRegistry& r) { return r.CopyOf(r.m_Sailblogs.RemoteEmail); }},
        {&CSailblogsPageCore::secret, [](const CRegistry& r) { return r.CopyOf(r.m_Sailblogs.Secret); }},
    };
    CRegistry& reg = GetRegistry();
    CSailblogsPageCore page;
    page.Load();
    int n = 0;
    for (const Field& f : fields)
        page.*f.member = wxString::Format("value%d", ++n);
    // Flipping the loaded value means the later comparison can only pass if Save wrote the flag.
    page.bypassBigMail = !page.bypassBigMail;
    page.Save();
    CSailblogsPageCore again;
    again.Load();
    n = 0;
    for (const Field& f : fields) {
        const wxString expected = wxString::Format("value%d", ++n);
        EXPECT_EQ(f.stored(reg), expected);
        EXPECT_EQ(again.*f.member, expected);
    }
    EXPECT_EQ(reg.CopyOf(reg.m_SocialMedia.bBypassBigMail), page.bypassBigMail);
    EXPECT_EQ(again.bypassBigMail, page.bypassBigMail);
}

// Only the fields in use are checked: the interval while automatic
// transfers are on, each pause field while its box is ticked too. A greyed
// field is saved as it is, whatever it holds. No bound beyond what the
// timers can count.
TEST(MiscPage, ChecksInOrder)
{
    // A pause row: its box ticked or not, and the text of its field.
    struct Pause {
        bool ticked = false;
        // Left as default, a pause row is unticked and its text is "0", which is rejected when
        // ticked. The default is therefore only accepted while the box is off.
        const char* text = "0";
    };
    const char* keepAliveZero = "The keep alive ping interval (seconds) must be a number of at least 1.";
    const char* keepAlive = "The keep alive ping interval (seconds)";
    const char* terminateZero = "The auto-terminate time of a pause (minutes) must be a number of at least 1.";
    const char* terminate = "The auto-terminate time of a pause (minutes)";
    const char* keepAliveLarge = "The keep alive ping interval (seconds) is too large.";
    const char* terminateLarge = "The auto-terminate time of a pause (minutes) is too large.";
    struct Case {
        bool byDomain;
        const char* address;
        bool automatic;
        const char* interval;
        Pause keepAlive;     // seconds
        Pause terminate;     // minutes
        // Only the beginning of the message is matched, so the wording after the field name may
        // differ.
        const char* message; // "" accepted, else its beginning
    } cases[] = {
        {false, "192.168.0.0", false, "60", {}, {}, ""},
        {false, "1.2.3", false, "", {}, {}, "Invalid IP address"},
        {false, "1.2.3.4.", false, "", {}, {}, "Invalid IP address"},
        {false, "1..2.3", false, "", {}, {}, "Invalid IP address"},
        {false, "999.1.1.1", false, "", {}, {}, "Invalid IP address"},
        {false, "1.2.3.-4", false, "", {}, {}, "Invalid IP address"},
        {false, "1.2", true, "0", {}, {}, "Invalid IP address"},
        {true, "", false, "60", {}, {}, ""},
        // Automatic transfers off: the interval and both pause rows are
        // greyed, and nothing in them is checked.
        {true, "", false, "", {}, {}, ""},
        {true, "", false, "abc", {}, {}, ""},
        {true, "", false, "5x", {}, {}, ""},
        {true, "", false, "0", {true, "0"}, {true, "0"}, ""},
        {true, "", false, "2880", {true, "90000"}, {true, "-3"}, ""},
        {true, "", false, "99999999999", {true, "abc"}, {true, "99999999999"}, ""},
        // On: the interval is checked; an unticked pause box greys its field.
        {true, "", true, "15", {}, {}, ""},
        {true, "", true, "15", {false, "90000000"}, {false, "abc"}, ""},
        {true, "", true, "2880", {true, "90000"}, {true, "20160"}, ""}, // two days, 25 hours, two weeks
        {true, "", true, "35791", {true, "2147483"}, {true, "35791394"}, ""},
        {true, "", true, "0", {}, {}, "Invalid update interval"},
        {true, "", true, "", {}, {}, "Invalid update interval"},
        {true, "", true, "35792", {}, {}, "Invalid update interval"},
        {true, "", true, "-5", {}, {}, "Invalid update interval"},
        {true, "", true, "00", {}, {}, "Invalid update interval"},
        {true, "", true, "5x", {}, {}, "Invalid update interval"},
        {true, "", true, "0", {true, "0"}, {}, "Invalid update interval"},
        {true, "", true, "15", {true, "0"}, {}, keepAliveZero},
        {true, "", true, "15", {true, "2147484"}, {}, keepAliveLarge},
        {true, "", true, "15", {true, "3000000"}, {}, keepAliveLarge},
        {true, "", true, "15", {true, "-3000000"}, {}, keepAliveZero},
        {true, "", true, "15", {true, "abc"}, {true, "0"}, keepAlive},
        {true, "", true, "15", {}, {true, "0"}, terminateZero},
        {true, "", true, "15", {}, {true, "35791395"}, terminateLarge},
        {true, "", true, "15", {}, {true, "-3"}, terminate},
    };
    // Each case starts a new page without Load, setting only the fields that Check reads.
    for (const Case& c : cases) {
        CMiscPageCore page;
        page.relayByDomain = c.byDomain;
        page.relayAddress = c.address;
        page.automaticTransfers = c.automatic;
        page.intervalText = c.interval;
        page.keepAlive = c.keepAlive.ticked;
        page.keepAliveSeconds.text = c.keepAlive.text;
        page.autoTerminate = c.terminate.ticked;
        page.terminateMinutes.text = c.terminate.text;
        const wxString message = page.Check();
        // The expected order of checks follows from the cases. The address comes first ("1.2" with
        // interval "0" reports the address), then the interval, then keep alive, then terminate.
        // Picking relay by domain skips the address check entirely, even when it is empty.
        EXPECT_TRUE(*c.message ? message.StartsWith(c.message) : message.empty())
            << c.address << "/" << c.interval << "/" << c.keepAlive.text << "/" << c.terminate.text << ": " << message;
    }
}

// What greyed fields hold is saved as it was stored, also beyond what the
// fields take while in use.
TEST(MiscPage, GreyedFieldsAreSavedAsStored)
{
    // Seeds Pelmo.Ini first, because Save also writes to it.
    testenv::SeedPelmoIni();
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.relayflag = true;
        reg.m_Tracking.AutomaticUpdates = false;
        reg.m_Tracking.UpdateInterval = 99999;
        reg.m_Tracking.PauseKeepAlive = true;
        reg.m_Tracking.PauseKeepAliaveInterval = 90000000;
        reg.m_Tracking.PauseTerminate = false;
        reg.m_Tracking.PauseTerminateInterval = 2147483640; // 35791394 minutes
    }
    CMiscPageCore page;
    page.Load();
    // Accepted even though the interval and keep-alive values exceed what Check takes in use:
    // automatic transfers are off, so those fields are greyed.
    EXPECT_EQ(page.Check(), "");
    page.Save();
    // The stored values survive a Load and Save unchanged, both in the registry and on disk.
    EXPECT_EQ(reg.CopyOf(reg.m_Tracking.UpdateInterval), 99999);
    EXPECT_EQ(reg.CopyOf(reg.m_Tracking.PauseKeepAliaveInterval), 90000000);
    EXPECT_EQ(reg.CopyOf(reg.m_Tracking.PauseTerminateInterval), 2147483640);
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        CRegistryBase onDisk(reg.GetFilePath());
        EXPECT_EQ(onDisk.GetLong("Tracking", "UpdateInterval", 0), 99999);
        EXPECT_EQ(onDisk.GetLong("Tracking", "PauseKeepAliaveInterval", 0), 90000000);
    }

    // A number beyond any pause, typed before the row was greyed: held to
    // what its seconds can store.
    page.terminateMinutes.text = "99999999999";
    EXPECT_EQ(page.Check(), "");
    page.Save();
    // 99999999999 minutes overflows when converted to seconds, so Save clamps the stored value to
    // INT_MAX rather than wrapping.
    EXPECT_EQ(reg.CopyOf(reg.m_Tracking.PauseTerminateInterval), INT_MAX);

    // Text typed before a field was greyed is saved, unchecked, as the
    // number it begins with (0 where none).
    struct Typed {
        const char* interval;
        const char* keepAlive;
        const char* terminate;
        // The terminate value is stored in seconds while typed in minutes. For example, "15min"
        // begins with 15, which is saved as 15 × 60 = 900, and "+2" is saved as 120.
        int intervalSaved, keepAliveSaved, terminateSaved; // as stored
    } typed[] = {
        {"5x", "90 s", "15min", 5, 90, 900},
        {"-7", " -30", "+2", -7, -30, 120},
        {"abc", "", "x15", 0, 0, 0},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.interval);
        // Keeps the interval and both pause rows greyed, so Check must accept every typed text.
        page.automaticTransfers = false;
        page.intervalText = t.interval;
        page.keepAliveSeconds.text = t.keepAlive;
        page.terminateMinutes.text = t.terminate;
        EXPECT_EQ(page.Check(), "");
        page.Save();
        EXPECT_EQ(reg.CopyOf(reg.m_Tracking.UpdateInterval), t.intervalSaved);
        EXPECT_EQ(reg.CopyOf(reg.m_Tracking.PauseKeepAliaveInterval), t.keepAliveSaved);
        EXPECT_EQ(reg.CopyOf(reg.m_Tracking.PauseTerminateInterval), t.terminateSaved);
    }
    // Restores the tracking group to its defaults, so later tests do not inherit the extreme
    // values stored here.
    reg.m_Tracking = t_Tracking();
}

TEST(MiscPage, SavesSettingsPelmoIniAndRestartsTheTimer)
{
    testenv::SeedPelmoIni();
    CRegistry& reg = GetRegistry();
    // 90 seconds is shown as whole minutes: 90 / 60 truncates to 1, and Save writes it back as 1 ×
    // 60 = 60.
    reg.Assign(reg.m_Tracking.PauseTerminateInterval, 90);
    CMiscPageCore page;
    page.Load();
    EXPECT_EQ(page.terminateMinutes, 1);
    page.relayByDomain = false;
    page.relayAddress = "10.0.0.0";
    page.domain = "boat.example";
    page.automaticTransfers = true;
    page.intervalText = "15";
    // Takes a snapshot of the timer start counter, so the check below sees exactly one restart
    // caused by Save.
    const int timerStarts = testenv::Context().timerStarts;
    page.Save();
    EXPECT_EQ(testenv::Context().timerStarts, timerStarts + 1);
    EXPECT_EQ(reg.CopyOf(reg.m_Tracking.PauseTerminateInterval), 60);
    EXPECT_EQ(reg.CopyOf(reg.m_Tracking.UpdateInterval), 15);
    // interpolation=None makes configparser return values as written, without expanding '%'.
    auto r = testenv::PythonCode("import configparser,sys\n"
                                 "c=configparser.ConfigParser(interpolation=None); c.read(sys.argv[1])\n"
                                 "print(c['SMTP']['Relay'], c['SMTP']['RelayNetAddr'], c['All']['Domain0'])\n",
                                 {testenv::DataDir() + "/Pelmo.Ini"});
    // Relay is written as 1 when relayByDomain is false; the second Save below, with relayByDomain
    // true, writes 0.
    EXPECT_EQ(r.out, "1 10.0.0.0 boat.example\n");

    reg.Assign(reg.m_Tracking.PauseTerminateInterval, 900);
    page.Load();
    // 900 seconds shows as 900 / 60 = 15 minutes.
    EXPECT_EQ(page.terminateMinutes, 15);
    page.relayByDomain = true;
    page.Save();
    r = testenv::PythonCode("import configparser,sys\n"
                            "c=configparser.ConfigParser(interpolation=None); c.read(sys.argv[1])\n"
                            "print(c['SMTP']['Relay'])\n",
                            {testenv::DataDir() + "/Pelmo.Ini"});
    EXPECT_EQ(r.out, "0\n");
}

TEST(LumoPage, AStoredLevelOutsideTheChoicesIsKeptUnlessOneIsPicked)
{
    testenv::SeedPelmoIni();
    // The proxy names are the LUMO keys in file order, and "North" is listed even though its value
    // is empty.
    testenv::WriteText(testenv::DataDir() + "/Net.Ini", "[LUMO]\nEast=e.example\nWest=w.example\nNorth=\n");
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.compression, 7);
    CLumoPageCore page;
    page.Load();
    EXPECT_EQ(page.proxyNames, (std::vector<wxString>{"East", "West", "North"}));
    // A stored level of 7 lies outside the choices, so the first entry is shown.
    EXPECT_EQ(page.compression, 0);
    page.Save();
    // Without compressionPicked, Save keeps the stored 7 rather than writing the 0 shown.
    EXPECT_EQ(reg.CopyOf(reg.compression), 7);
    page.compression = 3;
    // Marks the choice as made by the user; only then does Save write the shown level.
    page.compressionPicked = true;
    page.Save();
    EXPECT_EQ(reg.CopyOf(reg.compression), 3);
}

TEST(EmailPage, LoadAndSaveMapping)
{
    struct Case {
        int toolbarApp, runAppType; // stored
        bool transwrite;
        int clientIndex, runChoice; // shown
        // The first row traces the mapping: stored 1/3 shows as client 3 and run choice 1. With
        // nothing picked, Save writes 1/4, so the run type is not simply written back as stored.
        int pickClient, pickRun;    // chosen before OK (-1 keeps)
        int savedToolbar, savedRun;
    } cases[] = {
        {1, 3, true, 3, 1, -1, -1, 1, 4},  // Thunderbird; an untouched OK runs the preferred client
        {7, 0, false, 0, 0, -1, -1, 2, 0}, // outside the table: the system default
        {0, 2, false, 2, 1, 1, -1, 3, 2},  // iScribe changed to the selected application
        {2, 1, false, 0, 1, 3, 0, 1, 0},   // "Don't Run" saves 0 whatever the client
    };
    for (const Case& c : cases) {
        CRegistry& reg = GetRegistry();
        {
            std::lock_guard<std::recursive_mutex> lock(SettingsLock());
            reg.toolbarmailapp = c.toolbarApp;
            reg.runapptype = c.runAppType;
            reg.transwrite = c.transwrite;
        }
        CEmailPageCore page;
        page.Load();
        EXPECT_EQ(page.clientIndex, c.clientIndex) << c.toolbarApp;
        EXPECT_EQ(page.runChoice, c.runChoice) << c.runAppType;
        // The checkbox is the inverse of the stored transwrite flag.
        EXPECT_EQ(page.sendOnlyWhenChecking, !c.transwrite);
        // A pick of -1 leaves the loaded value in place.
        if (c.pickClient >= 0)
            page.clientIndex = c.pickClient;
        if (c.pickRun >= 0)
            page.runChoice = c.pickRun;
        page.Save();
        EXPECT_EQ(reg.CopyOf(reg.toolbarmailapp), c.savedToolbar) << c.toolbarApp;
        EXPECT_EQ(reg.CopyOf(reg.runapptype), c.savedRun) << c.toolbarApp;
        EXPECT_EQ(reg.CopyOf(reg.transwrite), c.transwrite);
    }
}

TEST(EmailPage, PortsReachPelmoIniAndTheMailProgramsAndRestartOnlyOnAChange)
{
    testenv::SeedPelmoIni();
    std::vector<std::pair<int, int>> hookPorts;
    // The hook records every port pair that Save passes on, so the test can count the calls and
    // see the last pair.
    SetMailClientPortsHook([&](int pop3, int smtp) { hookPorts.push_back({pop3, smtp}); });
    CEmailPageCore page;
    page.Load();
    page.pop3Port = 1100;
    page.smtpPort = 2500;
    page.Save();
    // Counted after the first Save, so that save's own effect on restarts is not part of the
    // checks below.
    const int restarts = testenv::Context().serverRestarts;

    page.Save(); // nothing changed: ports rewritten, no restart
    EXPECT_EQ(testenv::Context().serverRestarts, restarts);
    page.smtpLog = !page.smtpLog;
    // Save returns true when it restarted the server, here because the SMTP log flag changed.
    EXPECT_TRUE(page.Save());
    EXPECT_EQ(testenv::Context().serverRestarts, restarts + 1);
    page.pop3Port = 8110;
    page.smtpPort = 8025;
    EXPECT_TRUE(page.Save());
    EXPECT_EQ(testenv::Context().serverRestarts, restarts + 2);
    SetMailClientPortsHook(nullptr);
    ASSERT_FALSE(hookPorts.empty());
    EXPECT_EQ(hookPorts.back(), std::make_pair(8110, 8025));
    // The four Save calls each call the hook, including the one that changed nothing.
    EXPECT_EQ(hookPorts.size(), 4u) << "every save points the mail programs at the ports";
    auto r = testenv::PythonCode("import configparser,sys\n"
                                 "c=configparser.ConfigParser(interpolation=None); c.read(sys.argv[1])\n"
                                 "print(c['POP3']['Port'], c['SMTP']['Port'])\n",
                                 {testenv::DataDir() + "/Pelmo.Ini"});
    EXPECT_EQ(r.out, "8110 8025\n");

    struct Bad {
        const char* pop3;
        const char* smtp;
        const char* message;
    } bad[] = {{"0", "25", "The POP3 port"},
               {"110", "65536", "The SMTP port"},
               {"abc", "25", "The POP3 port must be a number from 1 to 65535."},
               {"8110x", "25", "The POP3 port"},
               {"110", "", "The SMTP port"},
               {"3020", "25", "The POP3 port cannot be 3020: it is the control port of this program."},
               {"110", " 3020", "The SMTP port cannot be 3020: it is the control port of this program."},
               {"3020", "3020", "The POP3 port cannot be 3020"},
               {"2500", " 2500", "The POP3 and SMTP ports must differ."}};
    for (const Bad& b : bad) {
        page.pop3Port.text = b.pop3;
        page.smtpPort.text = b.smtp;
        // The cases show the order and normalisation of checks. POP3 is checked before SMTP, so
        // "3020"/"3020" reports POP3. Blanks are ignored before comparing the two ports, so "2500"
        // and " 2500" are reported as equal.
        EXPECT_TRUE(page.Check().StartsWith(b.message)) << page.Check();
    }
}
