// The control-header scan of received mail: which headers count, from whom,
// what each one does and what the delivery is told.
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fileutil.h"
#include "mailrobot/mailbot.h"
#include "settings/registry.h"
#include "support/fakelauncher.h"
#include "support/testenv.h"

namespace {

using testenv::DataDir;
using testenv::FakeLauncher;

// A sender the hook accepts as the robot: the mailbot mailbox at pelmo.example, alone on its From
// line.
const std::string kRobot = "From: mailbot@pelmo.example\n";
// A large-message notice. The hook splits its value on ";" into id, to, from, size, date and
// subject, and the subject keeps any later ";" as part of itself, as in Hi;there.
const std::string kNotice = "X-BigMail: M12-345-6;ann;bob;2048;Mon, 5 Jan;Hi;there\n";
// A tracking report that ReportMail carries uuencoded and that must come back byte for byte in
// Report.trk.
const std::string kReport = "EXTENDED YOTREPS\n"
                            "1|Sea Dog                       |21/03/2008|1405|41 15 N 070 30 W|123|6.5\n";

class MailBotHookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::SeedPelmoIni();
        CRegistry& reg = GetRegistry();
        // sat.example becomes a second domain from which the robot and support mailboxes are
        // accepted. The fake launcher records program starts instead of running them, and the
        // fixed clock makes entry times predictable.
        reg.Assign(reg.domain, wxString("sat.example"));
        reg.Assign(reg.bigmailnotifyenum, 1);
        reg.Assign(reg.m_Tracking.RunTrack, 3);
        SetLauncher(&launcher);
        CMailBot::SetClock([] { return std::time_t(1700000000); });
    }
    void TearDown() override
    {
        // Clears the fake launcher and the fixed clock so neither carries over into other tests.
        SetLauncher(nullptr);
        CMailBot::SetClock({});
    }

    static std::string Mail(const std::string& text)
    {
        // The static counter gives each mail its own file name across every test in the run.
        static int n = 0;
        return testenv::WriteText(testenv::Home() + "/in/" + std::to_string(++n) + ".eml", text);
    }
    // A mail with the given header whose body carries kReport uuencoded by
    // Python's binascii.
    static std::string ReportMail(const std::string& header)
    {
        const std::string src = testenv::WriteText(testenv::Home() + "/carried.trk", kReport);
        const std::string mail = testenv::Home() + "/report.eml";
        std::string h = header;
        // The header is handed to uu_mail.py without its final line end.
        if (!h.empty() && h.back() == '\n')
            h.pop_back();
        auto r = testenv::Python("mailrobot/uu_mail.py", {src, mail, h});
        EXPECT_EQ(r.status, 0);
        return mail;
    }

    FakeLauncher launcher;
};

TEST_F(MailBotHookTest, ControlHeadersCountOnlyOnTheirOwnLineFromTheRobot)
{
    struct Case {
        const char* what;
        std::string mail;
        int result;
        size_t entries;
    };
    // result is what BigMailHook returns and entries is how many notices it listed. A notice
    // counts only under these conditions: the From field is the only one and holds only a mailbot
    // or support address at pelmo.example or the configured domain, in any case. The notice must
    // also be a header line of its own, ended by LF, CR LF or a lone CR, before the body. An
    // X-Snapshot text inside a Subject is not acted on.
    const std::vector<Case> cases = {
        {"robot", kRobot + kNotice + "Subject: x\n\nbody\n", 1, 1},
        {"support mailbox", "From: support@pelmo.example\n" + kNotice + "\n", 1, 1},
        {"robot at the Sat domain, any case", "From: Robot <MailBot@SAT.Example>\n" + kNotice + "\n", 1, 1},
        {"CR LF and lone CR line ends",
         "From: mailbot@pelmo.example\r\n" + kNotice.substr(0, kNotice.size() - 1) + "\rX: y\r\n\r\n", 1, 1},
        {"two notices", kRobot + kNotice + kNotice + "\n", 1, 2},
        {"another user of the provider", "From: crew@pelmo.example\n" + kNotice + "\n", 0, 0},
        {"robot name elsewhere", "From: mailbot@evil.example\n" + kNotice + "\n", 0, 0},
        {"robot among other senders", "From: mailbot@pelmo.example, eve@evil.example\n" + kNotice + "\n", 0, 0},
        {"two From fields", kRobot + "From: eve@evil.example\n" + kNotice + "\n", 0, 0},
        {"robot address followed by another", "From: mailbot@pelmo.example <eve@evil.example>\n" + kNotice + "\n", 0,
         0},
        {"no From field", kNotice + "\n", 0, 0},
        {"inside a Subject", kRobot + "Subject: see " + kNotice + "\n", 0, 0},
        {"folded into a Subject", kRobot + "Subject: see\n " + kNotice + "\n", 0, 0},
        {"in the body", kRobot + "Subject: x\n\n" + kNotice, 0, 0},
        {"last line without line end", kRobot + kNotice.substr(0, kNotice.size() - 1), 0, 0},
        {"snapshot command inside a Subject", kRobot + "Subject: X-Snapshot: snapshot\n" + kNotice + "\n", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMailBot bot;
        EXPECT_EQ(bot.BigMailHook(wxString::FromUTF8(Mail(c.mail))), c.result);
        EXPECT_EQ(bot.GetBigMailArray().size(), c.entries);
        // The hook alone never queues a launch here, because none of these mails carries a report.
        EXPECT_FALSE(bot.HasPendingLaunch());
    }
    // Nothing was written into the outbox by any of them.
    EXPECT_TRUE(testenv::ListFiles(DataDir() + "/OutBox").empty());
}

TEST_F(MailBotHookTest, NoticeIsListedAndSavedAndTheResultFollowsTheSetting)
{
    for (int setting : {0, 1, 2}) {
        SCOPED_TRACE(setting);
        CRegistry& reg = GetRegistry();
        // ScanReceivedMail returns the notice setting itself (0, 1 or 2) for a notice mail. The
        // list file is removed before each run, so the single entry read afterwards was saved by
        // the last run.
        reg.Assign(reg.bigmailnotifyenum, setting);
        std::remove(fileutil::ToUtf8(CMailBot::GetListFileName()).c_str());
        CMailBot bot;
        EXPECT_EQ(bot.ScanReceivedMail(wxString::FromUTF8(Mail(kRobot + kNotice + "\n"))), setting);
    }
    EXPECT_TRUE(testenv::Exists(DataDir() + "/xmailbot.dat"));
    CMailBot reader;
    ASSERT_TRUE(reader.LoadList());
    ASSERT_EQ(reader.GetBigMailArray().size(), 1u);
    const BigMailEntry& e = reader.GetBigMailArray()[0];
    EXPECT_EQ(e.m_id, "M12-345-6");
    // idPart is the middle of the three "-"-separated parts of the id.
    EXPECT_EQ(e.m_idPart, "345");
    EXPECT_EQ(e.m_to, "ann");
    EXPECT_EQ(e.m_from, "bob");
    EXPECT_EQ(e.m_size, "2048");
    EXPECT_EQ(e.m_date, "Mon, 5 Jan");
    EXPECT_EQ(e.m_subject, "Hi;there");
    // The entry time is the clock's seconds multiplied by 1000.
    EXPECT_EQ(e.m_time, std::int64_t(1700000000) * 1000);
}

TEST_F(MailBotHookTest, MalformedNoticesAreKeptAsParsed)
{
    struct Case {
        std::string value, id, idPart, to, subject;
    };
    // Without ";", every field takes the whole value. Fields are not trimmed, so " a " keeps its
    // blanks, and the subject is whatever follows the fifth ";", here nothing.
    const std::vector<Case> cases = {
        {"M12-345-6", "M12-345-6", "345", "M12-345-6", "M12-345-6"}, // no ";": every field the same
        {"M12-345-6; a ;b;c;d;", "M12-345-6", "345", " a ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CMailBot bot;
        EXPECT_EQ(bot.BigMailHook(wxString::FromUTF8(Mail(kRobot + "X-BigMail: " + c.value + "\n\n"))), 1);
        ASSERT_EQ(bot.GetBigMailArray().size(), 1u);
        const BigMailEntry& e = bot.GetBigMailArray()[0];
        EXPECT_EQ(e.m_id, wxString::FromUTF8(c.id));
        EXPECT_EQ(e.m_idPart, wxString::FromUTF8(c.idPart));
        EXPECT_EQ(e.m_to, wxString::FromUTF8(c.to));
        EXPECT_EQ(e.m_subject, wxString::FromUTF8(c.subject));
    }
}

// A notice whose id is not the server's form of an id is never listed,
// whatever else it says: a request about it would carry the sender's words
// as its subject. Its mail is then ordinary mail, delivered to all also
// where notices go to no one, and a line says why.
TEST_F(MailBotHookTest, ANoticeWhoseIdIsNotOneIsNotListed)
{
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.bigmailnotifyenum, 2);
    struct Case {
        std::string id;
        bool listed;
    };
    // An accepted id is three "-"-joined parts of ASCII letters or digits, with the middle part
    // digits only. It has at most 64 characters and nothing before or after it. Each refused case
    // breaks one of these rules.
    const std::vector<Case> cases = {
        {"M12-345-6", true},
        {"ab9-0-Z7x", true},
        {"M12-" + std::string(58, '1') + "-6", true}, // 64 characters
        {"M12-" + std::string(59, '1') + "-6", false},
        {"ID1-../../etc-9", false},
        {"M12-345-6/../x", false},
        {"M12-345-6 delete", false},
        {" M12-345-6", false},
        {"M12-345", false},
        {"M-12", false},
        {"A1-B2", false},
        {"M12-34a-6", false},
        {"M12--6", false},
        {"M12-345-", false},
        {"M12-345-6-7", false},
        {"M1\xc3\xa9-345-6", false},
        {"M12-345-6\x01", false},
        {"M12-345-6\tx", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::remove(fileutil::ToUtf8(CMailBot::GetListFileName()).c_str());
        std::vector<std::string> said;
        CMailBot::ReceivedNotes notes;
        // notes.said collects the line that tells why a notice was not listed.
        notes.said = [&](const wxString& line) { said.push_back(line.utf8_string()); };
        CMailBot bot;
        const std::string mail =
            Mail(kRobot + "X-BigMail: " + c.id + ";othership;eve@far.example;2048;Mon, 5 Jan;Hi\nSubject: x\n\nbody\n");
        // With setting 2, a listed notice makes the mail a notice mail and returns 2. An unlisted
        // one returns 0, so the mail is delivered as ordinary mail.
        EXPECT_EQ(bot.ScanReceivedMail(wxString::FromUTF8(mail), notes), c.listed ? 2 : 0);
        CMailBot reader;
        reader.LoadList();
        ASSERT_EQ(reader.GetBigMailArray().size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(reader.GetBigMailArray()[0].m_id.utf8_string(), c.id);
            EXPECT_TRUE(said.empty());
        } else {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find("not listed"), std::string::npos) << said[0];
            EXPECT_NE(said[0].find("goes to the mailbox"), std::string::npos) << said[0];
        }
    }
    // A good notice beside a forged one: the good one alone is listed, and
    // the mail is a notice mail as the setting says.
    std::remove(fileutil::ToUtf8(CMailBot::GetListFileName()).c_str());
    CMailBot bot;
    EXPECT_EQ(bot.ScanReceivedMail(wxString::FromUTF8(
                  Mail(kRobot + "X-BigMail: ID1-../../etc-9;othership;eve;1;d;s\n" + kNotice + "\n"))),
              2);
    CMailBot reader;
    reader.LoadList();
    ASSERT_EQ(reader.GetBigMailArray().size(), 1u);
    EXPECT_EQ(reader.GetBigMailArray()[0].m_id, "M12-345-6");
    // Puts the setting back to the fixture's value of 1.
    reg.Assign(reg.bigmailnotifyenum, 1);
}

// A launcher that checks, at the moment of the launch, that another thread
// can take the large-message list lock.
class LockProbeLauncher : public FakeLauncher {
public:
    bool StartProgram(const std::vector<wxString>& argv, const wxString& workDir) override
    {
        // The lock is taken from another thread, so a lock still held by the launching thread
        // would block it. The ten-second wait turns such a held lock into listWasFree being false
        // instead of a hung test.
        probe = std::async(std::launch::async, [] {
            CMailBot other;
            other.LockList();
            other.UnlockList();
        });
        listWasFree = probe.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        return FakeLauncher::StartProgram(argv, workDir);
    }
    std::future<void> probe;
    bool listWasFree = false;
};

TEST_F(MailBotHookTest, TrackingReportIsDecodedAndOpenedAfterTheListIsUnlocked)
{
    LockProbeLauncher probe;
    SetLauncher(&probe);
    // The robot's mail carries both a notice and an X-Pos: report header.
    const std::string mail = ReportMail(kRobot + kNotice + "X-Pos: report\n");
    CMailBot bot;
    // The report mail is delivered as well, whatever the notice setting says.
    EXPECT_EQ(bot.ScanReceivedMail(wxString::FromUTF8(mail)), 0);
    // The report is written to Report.trk in the data folder, and trackviewer from the application
    // folder is started on that file.
    EXPECT_EQ(testenv::ReadText(DataDir() + "/Report.trk"), kReport);
    auto calls = probe.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv,
              (std::vector<std::string>{fileutil::ToUtf8(testenv::Context().appDir) + "/trackviewer",
                                        DataDir() + "/Report.trk"}));
    EXPECT_TRUE(probe.listWasFree);
    EXPECT_FALSE(bot.HasPendingLaunch());
    // The notice in the same mail is still listed beside the report.
    EXPECT_EQ(bot.GetBigMailArray().size(), 1u);
}

TEST_F(MailBotHookTest, ScanAloneOpensNothing)
{
    CMailBot bot;
    // BigMailHook only records the launch. RunPendingLaunch then performs it once and clears it,
    // which lets a caller launch after the list is unlocked, as the previous test checks.
    EXPECT_EQ(bot.BigMailHook(wxString::FromUTF8(ReportMail(kRobot + "X-Pos: report\n"))), 0);
    EXPECT_TRUE(bot.HasPendingLaunch());
    EXPECT_TRUE(launcher.Calls().empty());
    bot.RunPendingLaunch();
    EXPECT_EQ(launcher.Calls().size(), 1u);
    EXPECT_FALSE(bot.HasPendingLaunch());
}

TEST_F(MailBotHookTest, ReportFromAnyoneElseIsNeitherDecodedNorOpened)
{
    CMailBot bot;
    // X-Pos from a sender other than the robot writes no Report.trk and starts nothing.
    EXPECT_EQ(bot.ScanReceivedMail(wxString::FromUTF8(ReportMail("From: eve@evil.example\nX-Pos: report\n"))), 0);
    EXPECT_FALSE(testenv::Exists(DataDir() + "/Report.trk"));
    EXPECT_TRUE(launcher.Calls().empty());
}

TEST_F(MailBotHookTest, ReportThatCannotBeDecodedIsDeliveredAndNothingOpens)
{
    CMailBot bot;
    // Without uuencoded data, no launch is queued, and the mail counts as ordinary.
    EXPECT_EQ(bot.ScanReceivedMail(wxString::FromUTF8(Mail(kRobot + "X-Pos: report\n\nno report here\n"))), 0);
    EXPECT_FALSE(bot.HasPendingLaunch());
    EXPECT_TRUE(launcher.Calls().empty());
}

TEST_F(MailBotHookTest, SnapshotCommandsFromTheRobotSendTheSettingsAndAreConsumed)
{
    std::filesystem::create_directories(DataDir() + "/OutBox");
    std::filesystem::create_directories(DataDir() + "/tmp");
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.m_GatewayInfo.username, wxString("skipper"));
    struct Case {
        std::string from, command;
        int result;
        std::string to; // of the mail written into the outbox, "" for none
    };
    // X-Snapshot support writes a mail to support+bigmail at the configured domain. server, or a
    // value that only starts with it, writes to mailbot+bigmail. A return of 2 means the command
    // was taken in. From another sender nothing is written and the result is 0.
    const std::vector<Case> cases = {
        {"mailbot@pelmo.example", "support", 2, "To: support+bigmail@sat.example"},
        {"support@sat.example", "server", 2, "To: mailbot+bigmail@sat.example"},
        {"mailbot@pelmo.example", "server-and-more", 2, "To: mailbot+bigmail@sat.example"},
        {"eve@evil.example", "support", 0, ""},
        {"eve@evil.example", "server", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " " + c.command);
        std::filesystem::remove_all(DataDir() + "/OutBox");
        std::filesystem::create_directories(DataDir() + "/OutBox");
        CMailBot bot;
        EXPECT_EQ(
            bot.ScanReceivedMail(wxString::FromUTF8(Mail("From: " + c.from + "\nX-Snapshot: " + c.command + "\n\n"))),
            c.result);
        const auto outbox = testenv::ListFiles(DataDir() + "/OutBox");
        if (c.to.empty()) {
            EXPECT_TRUE(outbox.empty());
        } else {
            ASSERT_EQ(outbox.size(), 1u);
            const std::string sent = testenv::ReadText(DataDir() + "/OutBox/" + outbox[0]);
            // Only the first line of the written mail, its To header, is compared.
            EXPECT_EQ(sent.substr(0, sent.find('\n')), c.to);
        }
    }
}

TEST_F(MailBotHookTest, SnapshotMailFromTheRobotIsImportedAndConsumed)
{
    std::filesystem::create_directories(DataDir() + "/tmp");
    const std::string snap = testenv::WriteText(DataDir() + "/work/snap.ini", "[ColumnSize]\ncv_Subject=640\n");
    const std::string built = DataDir() + "/work/built.eml";
    ASSERT_EQ(testenv::Python("mailrobot/build_mail.py", {built, "snapshot.ini", snap}).status, 0);
    // The same mail from the robot with the import command, and from anyone else.
    const std::string text = testenv::ReadText(built);
    const std::string sender = "From: robot@provider.example\n";
    ASSERT_NE(text.find(sender), std::string::npos);
    auto withSender = [&](const std::string& from) {
        std::string mail = text;
        // The built mail's From line is replaced by the chosen sender followed by the X-Snapshot:
        // snapshot command.
        mail.replace(mail.find(sender), sender.size(), from + "X-Snapshot: snapshot\n");
        return wxString::FromUTF8(Mail(mail));
    };

    CMailBot bot;
    std::filesystem::create_directories(DataDir() + "/OutBox");
    // A restore request is written before either snapshot mail is scanned.
    ASSERT_TRUE(bot.RequestRestore());
    const wxString before = GetRegistry().GetString("ColumnSize", "cv_Subject", "unset");
    ASSERT_NE(before, "640");
    EXPECT_EQ(bot.ScanReceivedMail(withSender("From: eve@evil.example\n")), 0);
    EXPECT_EQ(GetRegistry().GetString("ColumnSize", "cv_Subject", "unset"), before);

    // From the robot, the attached snapshot.ini is imported into the settings and the mail returns
    // 2. The temporary folder is left empty afterwards.
    EXPECT_EQ(bot.ScanReceivedMail(withSender(kRobot)), 2);
    EXPECT_EQ(GetRegistry().GetString("ColumnSize", "cv_Subject", "unset"), "640");
    EXPECT_TRUE(std::filesystem::is_empty(DataDir() + "/tmp"));
}

TEST_F(MailBotHookTest, UnreadableFileIsDeliveredToAll)
{
    CMailBot bot;
    // A file that cannot be read returns 0, the result for ordinary mail delivered to all.
    EXPECT_EQ(bot.BigMailHook(wxString::FromUTF8(testenv::Home() + "/missing.eml")), 0);
}

} // namespace
