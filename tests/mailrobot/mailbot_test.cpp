// Request mails to the provider's mail robot, read back by Python's email
// package: addresses, subject, body and the priority effects of each one.
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "mailrobot/mailbot.h"
#include "mailrobot/posinfo.h"
#include "mailservice/subaccounts.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DataDir;

namespace {

// One mail as read_requests.py prints it: tab-separated To, From, Subject and body, plus a fifth
// field that the Track case compares with the plain track line.
struct ParsedMail {
    std::string to, from, subject, body, track;
};

// Paths relative to the outbox, or absolute.
std::vector<ParsedMail> ParseWithPython(const std::vector<std::string>& files)
{
    std::vector<std::string> args;
    // Relative names are joined to the outbox folder. The script prints one line per file, in
    // argument order, which the callers rely on to pair mails with cases.
    for (const auto& f : files)
        args.push_back(f[0] == '/' ? f : DataDir() + "/OutBox/" + f);
    auto r = testenv::Python("mailrobot/read_requests.py", args);
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<ParsedMail> mails;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> parts;
        std::string part;
        std::istringstream fields(line);
        while (std::getline(fields, part, '\t'))
            parts.push_back(part);
        // getline drops an empty last field, so resize pads a short line with empty strings and
        // still yields five fields.
        parts.resize(5);
        mails.push_back({parts[0], parts[1], parts[2], parts[3], parts[4]});
    }
    return mails;
}

class MailBotRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Seeds what the requests read: the gateway user and domain for addresses, the Tier1Dealer
        // text that chem puts in its subject, and the fleet name and password carried by Track and
        // Report.
        testenv::SeedPelmoIni();
        fs::create_directories(DataDir() + "/OutBox");
        fs::create_directories(DataDir() + "/tmp");
        auto& reg = GetRegistry();
        reg.m_GatewayInfo.username = "skipper";
        reg.m_GatewayInfo.password = "gatewaypw";
        reg.domain = "boat.example";
        reg.m_Agent.Tier1Dealer = "Qov";
        reg.m_Tracking.FleetName = "fleetX";
        reg.m_Tracking.FleetPassword = "fleetPw";
        // The accounts of this computer: the owner and one of the crew.
        CInit init;
        init.AddUser("skipper", "pw1");
        init.AddUser("crew", "pw2");
        // skipper gets the sub-account mate. This is why the message-request test accepts
        // "Skipper+Mate" but sends "skipper+cook" from plain skipper.
        CSubAccounts subs;
        subs.Load();
        subs.Add("skipper", "mate", "pw3");
        subs.Save();
    }

    // Empties the outbox, puts a restart file in the temporary folder and
    // clears the high-priority flag.
    void Reset()
    {
        for (const auto& f : testenv::ListFiles(DataDir() + "/OutBox"))
            fs::remove(DataDir() + "/OutBox/" + f);
        // The restart file lets each test check that writing a request leaves the transfer's own
        // files in place.
        testenv::WriteText(DataDir() + "/tmp/transfer/upload.x", "restart");
        GetRegistry().ClearHiPriorityMsg();
    }
};

TEST_F(MailBotRequests, EveryRequestAsPythonReadsIt)
{
    CPosInfo pos;
    pos.SetUTCTime(2024, 3, 5, 12, 30, 15);
    pos.m_latitude = 12.5;
    pos.m_longitude = -45.25;
    pos.m_course = 270;
    pos.m_speed = 6.5;
    // Thirteen weather values, 10 to 22, with the one at index 3 left empty. The expected track
    // line has -999 in that place, so an empty value is sent as -999.
    std::array<wxString, 13> weather;
    for (size_t i = 0; i < weather.size(); ++i)
        weather[i] = i == 3 ? wxString() : wxString::Format("%d", static_cast<int>(i + 10));

    const std::string robot = "mailbot@boat.example";
    const std::string me = "skipper@pelmo.example";
    struct Case {
        const char* name;
        std::function<void(CMailBot&)> op;
        std::string to, from, subject, body;
        int prio;
    };
    // Each case gives the request, the To, From, Subject and body expected, and prio 1 where the
    // request must raise the high-priority flag. In "sms on", SmsNetworkCode(1) yields the network
    // text that appears after "skipper:", the same IR as in "sms off". delete and retrieve take
    // their From from the named account, and their subject is the id alone.
    const std::vector<Case> cases = {
        {"sms off", [](CMailBot& b) { b.RequestSms("skipper", false, "+4412345", "IR"); }, robot, me, "SMS", "sms off",
         0},
        {"sms on", [](CMailBot& b) { b.RequestSms("skipper", true, "+4412345", CMailBot::SmsNetworkCode(1)); }, robot,
         me, "SMS", "sms skipper:IR%+4412345", 0},
        {"size", [](CMailBot& b) { b.RequestSize("skipper", "50"); }, robot, me, "size 50", "size 50", 0},
        {"chem", [](CMailBot& b) { EXPECT_TRUE(b.RequestChangeEmail("acct", "secret", "new@x.org")); }, robot,
         "acct@pelmo.example", "", "", 0},
        {"move", [](CMailBot& b) { b.RequestMove("skipper", "75"); }, robot, me, "move 75", "move 75", 1},
        {"purge inbox", [](CMailBot& b) { b.PurgeInbox("skipper"); }, robot, me, "purge inbox", "purge inbox", 1},
        {"purge bigmail", [](CMailBot& b) { b.PurgeBigMail("skipper"); }, robot, me, "purge bigmail", "purge bigmail",
         1},
        {"purge N", [](CMailBot& b) { b.PurgeLarger("skipper", "100"); }, robot, me, "purge 100", "purge 100", 1},
        {"sync", [](CMailBot& b) { b.RequestSync("skipper"); }, robot, me, "sync", "sync", 1},
        {"delete", [](CMailBot& b) { b.RequestDelete("crew", "BM1-1234-77"); }, robot, "crew@pelmo.example",
         "BM1-1234-77", "delete", 0},
        {"retrieve", [](CMailBot& b) { b.RequestRetrieve("crew", "BM1-1234-77"); }, robot, "crew@pelmo.example",
         "BM1-1234-77", "retrieve", 1},
        {"restore", [](CMailBot& b) { b.RequestRestore(); }, robot, me, "restore", "restore", 1},
        {"Track", [&](CMailBot& b) { b.SendTrack(pos, weather); }, robot, me, "Track", "", 0},
        {"Report",
         [](CMailBot& b) {
             b.RequestReport(wxDateTime(1, wxDateTime::Mar, 2024, 12, 0, 0),
                             wxDateTime(5, wxDateTime::Mar, 2024, 12, 0, 0));
         },
         robot, me, "Report", "Report fleetX fleetPw 2024 03 01 2024 03 05", 1},
    };

    // The password of "chem" as the robot expects it, computed here from
    // the fixed key.
    auto chem = testenv::PythonCode(
        "import sys\n"
        "k=b'Qm7#vRt2Lp!Zx9Wk&Nh4Yd*Jc6Bf%Gs1Tq@Ue8Hr^Vw3Mz(Po5Ka)Xi0DlE'\n"
        "p=bytes(b^k[i%len(k)] for i,b in enumerate(b'secret'))\n"
        "sys.stdout.write(p.replace(b' ',b'@@@@@@').decode('latin-1').encode('unicode_escape').decode('ascii'))\n");
    ASSERT_EQ(chem.status, 0);
    // The expected track line: date and time from pos, the user, the fleet name and password,
    // position, course and speed, then the thirteen weather values with -999 for the empty one.
    const std::string track = "2024 3 5 12 30 15 skipper fleetX fleetPw 12.5 -45.25 270 6.5 "
                              "10 11 12 -999 14 15 16 17 18 19 20 21 22";

    // Each request is written into an empty outbox; the files are then
    // read by Python together.
    const std::string kept = DataDir() + "/requests";
    // Each mail is moved out of the outbox so every case starts with an empty one, yet all the
    // mails can still be parsed in a single Python run.
    fs::create_directories(kept);
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        {
            // The bot goes out of scope before the outbox is listed, so the single file counted is
            // what remains once the bot is gone.
            CMailBot bot;
            c.op(bot);
        }
        auto files = testenv::ListFiles(DataDir() + "/OutBox");
        ASSERT_EQ(files.size(), 1u);
        // Files are numbered in case order, so mails[i] below belongs to cases[i].
        paths.push_back(kept + "/" + std::to_string(paths.size()) + ".Mail");
        fs::rename(DataDir() + "/OutBox/" + files[0], paths.back());
        // Priority 1 raises the flag; the transfer's own files are the
        // transfer's, whatever the priority.
        EXPECT_TRUE(testenv::Exists(DataDir() + "/tmp/transfer/upload.x"));
        // Reset cleared the flag, so its state now reflects this request alone.
        EXPECT_EQ(GetRegistry().hiprioritymsg, c.prio == 1);
    }
    auto mails = ParseWithPython(paths);
    ASSERT_EQ(mails.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const ParsedMail& m = mails[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m.to, c.to);
        EXPECT_EQ(m.from, c.from);
        if (std::string(c.name) == "chem") {
            // The chem subject ends with the scrambled password exactly as the Python code above
            // prints it: latin-1 characters written with unicode escapes, and each blank replaced
            // by "@@@@@@".
            EXPECT_EQ(m.subject, "chem Qov acct new@x.org " + chem.out);
            // The mail ends after its subject line.
            const std::string text = testenv::ReadText(paths[i]);
            // The first blank line sits two characters from the end, so the header is the whole
            // mail and no body follows.
            EXPECT_EQ(text.find("\n\n"), text.size() - 2);
        } else if (std::string(c.name) == "Track") {
            EXPECT_EQ(m.subject, c.subject);
            // The Track body starts with "Kcart " and the scrambled text. The script turns that
            // into the fifth field, which must equal the plain track line.
            EXPECT_EQ(m.body.rfind("Kcart ", 0), 0u) << m.body;
            EXPECT_EQ(m.track, track);
        } else {
            EXPECT_EQ(m.subject, c.subject);
            EXPECT_EQ(m.body, c.body);
        }
    }
    // No request in the list shows a notice box.
    EXPECT_TRUE(testenv::Notices().Boxes().empty());
}

TEST_F(MailBotRequests, RequestFileBytes)
{
    Reset();
    CMailBot bot;
    bot.RequestSize("skipper", "50");
    auto files = testenv::ListFiles(DataDir() + "/OutBox");
    ASSERT_EQ(files.size(), 1u);
    // The exact bytes: three header lines, a blank line, the body, then one more blank line.
    EXPECT_EQ(testenv::ReadText(DataDir() + "/OutBox/" + files[0]),
              "To: mailbot@boat.example\nFrom: skipper@pelmo.example\nSubject: size 50\n\n"
              "size 50\n\n");
}

TEST_F(MailBotRequests, SelectedMessagesGiveOneRequestEach)
{
    Reset();
    CMailBot bot;
    // Each pair is an id and an account. One mail is written per pair, each from its own account.
    // The two halves of the test show that retrieve requests raise the high-priority flag and
    // delete requests do not.
    bot.RequestRetrieveSelected({{"ID1-1-1", "crew"}, {"ID1-2-1", "skipper"}});
    auto files = testenv::ListFiles(DataDir() + "/OutBox");
    ASSERT_EQ(files.size(), 2u);
    std::set<std::string> got;
    for (const auto& m : ParseWithPython(files))
        got.insert(m.from + "|" + m.subject + "|" + m.body);
    EXPECT_EQ(got,
              (std::set<std::string>{"crew@pelmo.example|ID1-1-1|retrieve", "skipper@pelmo.example|ID1-2-1|retrieve"}));
    EXPECT_TRUE(GetRegistry().hiprioritymsg);

    Reset();
    bot.RequestDeleteSelected({{"ID1-3-1", "crew"}, {"ID1-4-1", "crew"}});
    files = testenv::ListFiles(DataDir() + "/OutBox");
    ASSERT_EQ(files.size(), 2u);
    got.clear();
    for (const auto& m : ParseWithPython(files))
        got.insert(m.from + "|" + m.subject + "|" + m.body);
    EXPECT_EQ(got, (std::set<std::string>{"crew@pelmo.example|ID1-3-1|delete", "crew@pelmo.example|ID1-4-1|delete"}));
    EXPECT_FALSE(GetRegistry().hiprioritymsg);
    // Delete requests leave the transfer's restart file in place too.
    EXPECT_TRUE(testenv::Exists(DataDir() + "/tmp/transfer/upload.x"));
}

// A request about a large message is written from an account of this
// computer, spelled as the users list spells it, whatever name the entry
// gives (a notice names whom it likes), and carries the id alone as its
// subject; an id that is not one the server gives writes nothing and says
// so.
TEST_F(MailBotRequests, AMessageRequestIsWrittenFromAnAccountOfOursWithTheIdAlone)
{
    struct Case {
        const char* recipient;
        const char* id;
        const char* from; // "" when refused
    };
    const Case cases[] = {
        {"crew", "M12-345-6", "crew@pelmo.example"},
        {"CREW", "M12-345-6", "crew@pelmo.example"},
        {"skipper", "M12-345-6", "skipper@pelmo.example"},
        {"Skipper+Mate", "M12-345-6", "skipper+mate@pelmo.example"},
        {"skipper+cook", "M12-345-6", "skipper@pelmo.example"},
        {"othership", "M12-345-6", "skipper@pelmo.example"},
        {"crew@far.example", "M12-345-6", "skipper@pelmo.example"},
        {"crew\nBcc: eve@far.example", "M12-345-6", "skipper@pelmo.example"},
        {"", "M12-345-6", "skipper@pelmo.example"},
        {"crew", "ID1-../../etc-9", ""},
        {"crew", "M12-345-6\nBcc: eve@far.example", ""},
        {"crew", "M12-345-6 purge inbox", ""},
        {"crew", "", ""},
        // The longest id taken, one more refused; digits and letters of
        // other scripts are none of the server's.
        {"crew", "M12-345-66666666666666666666666666666666666666666666666666666666", "crew@pelmo.example"},
        {"crew", "M12-345-666666666666666666666666666666666666666666666666666666666", ""},
        {"crew", "M12-\u0663\u0664-6", ""},
        {"crew", "M\u00c52-345-6", ""},
        {"crew", "M12-345-6\r", ""},
    };
    // Both request kinds run over every case with the same expectations. A refused request returns
    // false, writes no file and shows exactly one notice.
    for (const bool retrieve : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(retrieve ? "retrieve " : "delete ") + c.recipient + " " + c.id);
            Reset();
            testenv::Notices().Clear();
            CMailBot bot;
            const bool written =
                retrieve ? bot.RequestRetrieve(c.recipient, c.id) : bot.RequestDelete(c.recipient, c.id);
            const auto files = testenv::ListFiles(DataDir() + "/OutBox");
            if (!*c.from) {
                EXPECT_FALSE(written);
                EXPECT_TRUE(files.empty());
                EXPECT_EQ(testenv::Notices().Boxes().size(), 1u);
                continue;
            }
            EXPECT_TRUE(written);
            ASSERT_EQ(files.size(), 1u);
            const auto mails = ParseWithPython(files);
            ASSERT_EQ(mails.size(), 1u);
            EXPECT_EQ(mails[0].to, "mailbot@boat.example");
            EXPECT_EQ(mails[0].from, c.from);
            EXPECT_EQ(mails[0].subject, c.id);
            EXPECT_EQ(mails[0].body, retrieve ? "retrieve" : "delete");
            const std::string text = testenv::ReadText(DataDir() + "/OutBox/" + files[0]);
            // Nothing from a recipient at another domain reaches the written mail, not even the
            // Bcc line tried inside a recipient.
            EXPECT_EQ(text.find("far.example"), std::string::npos) << text;
            EXPECT_TRUE(testenv::Notices().Boxes().empty());
        }
    }
}

TEST_F(MailBotRequests, AddressHeader)
{
    struct Case {
        bool bigmail;
        const char* mailbox;
        const char* domain;
        const char* to;
    };
    // BuildHeader puts "+bigmail" before every "@" of a mailbox that has one, so a@b@c becomes
    // a+bigmail@b+bigmail@c. A bare name gets "@" and the domain, with "+bigmail" first when
    // bigmail is set. An empty domain leaves "mailbot@".
    const Case cases[] = {
        {false, "mailbot", "boat.example", "mailbot@boat.example"},
        {true, "mailbot", "boat.example", "mailbot+bigmail@boat.example"},
        {true, "support", "boat.example", "support+bigmail@boat.example"},
        {false, "me@blog.example", "boat.example", "me@blog.example"},
        {true, "me@blog.example", "boat.example", "me+bigmail@blog.example"},
        {true, "a@b@c", "boat.example", "a+bigmail@b+bigmail@c"},
        {false, "mailbot", "", "mailbot@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailbox);
        GetRegistry().domain = c.domain;
        CMailBot bot;
        bot.BuildHeader("skipper", c.bigmail, c.mailbox);
        EXPECT_EQ(bot.GetHeaderText(), std::string("To: ") + c.to + "\nFrom: skipper@pelmo.example");
    }
}

TEST_F(MailBotRequests, ChemPasswordForms)
{
    // A scrambled blank becomes "@@@@@@"; an empty password leaves the
    // subject ending in the blank after the new address.
    EXPECT_EQ(CMailBot::ChemPassword("q"), "@@@@@@");
    EXPECT_EQ(CMailBot::ChemPassword("qZ"), "@@@@@@7");
    Reset();
    {
        CMailBot bot;
        // An empty password is still accepted, and the request is written.
        EXPECT_TRUE(bot.RequestChangeEmail("acct", "", "new@x.org"));
    }
    auto files = testenv::ListFiles(DataDir() + "/OutBox");
    ASSERT_EQ(files.size(), 1u);
    const std::string text = testenv::ReadText(DataDir() + "/OutBox/" + files[0]);
    // The subject ends in the blank that follows the new address, with nothing after it.
    EXPECT_NE(text.find("\nSubject: chem Qov acct new@x.org \n"), std::string::npos) << text;
}

TEST_F(MailBotRequests, ChemRefusesPasswordsThatBreakTheLine)
{
    // Scrambled, these hold a NUL ("Q", and "m" at the second place), a CR
    // ("\\") or a LF ("[").
    for (const char* password : {"Q", "am", "\\", "["}) {
        SCOPED_TRACE(password);
        Reset();
        testenv::Notices().Clear();
        CMailBot bot;
        EXPECT_FALSE(bot.RequestChangeEmail("acct", password, "new@x.org"));
        EXPECT_TRUE(testenv::ListFiles(DataDir() + "/OutBox").empty());
        auto boxes = testenv::Notices().Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Message");
        EXPECT_EQ(boxes[0].text.find(password), std::string::npos);
    }
}

TEST_F(MailBotRequests, ScrambledHexOfEmptyAndShortTexts)
{
    // An empty text gives only the prefix and its trailing blank. Otherwise each byte becomes two
    // hex digits, joined by ":".
    EXPECT_EQ(CMailBot::ScrambledHex(""), "Kcart ");
    // "Q" ^ "Q" = 0, "a" ^ "m" = 0x0c.
    EXPECT_EQ(CMailBot::ScrambledHex("Qa"), "Kcart 00:0c");
}

} // namespace
