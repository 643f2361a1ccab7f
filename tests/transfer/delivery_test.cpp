// Delivery of received mail without a link: recipients written in capitals
// reach the folders the local services use, a delivery broken off at any
// recipient goes on from its record with every recipient served once, mail
// left undelivered is received mail whatever its name while a notice of
// kept content is local mail and delivered once, and a received file on
// another file system is delivered as a copy; the key that tells messages
// apart stays the one stored records hold, also for a message that is one
// line of tens of megabytes.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/fileutil.h"
#include "base/md5.h"
#include "killedtransfer.h"
#include "mailrobot/mailbot.h"
#include "mailrobot/positionreport.h"
#include "mailservice/localservers.h"
#include "mailservice/mailfile.h"
#include "mailservice/subaccounts.h"
#include "settings/registry.h"
#include "support/exfatmount.h"
#include "support/fakelauncher.h"
#include "support/placingknob.h"
#include "support/testenv.h"
#include "transfer/delivery.h"

namespace fs = std::filesystem;
using namespace mailtest;
using killtest::FilesUnder;
using killtest::Subjects;
using killtest::UsageLines;

namespace {

const std::string kTwo = "From: far@far.example\nTo: JOHN@ship.example, mary@ship.example\n"
                         "Cc: John+Crew1@ship.example\nSubject: two\n\nBody\n";

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// A delivery stopped at a step, as a kill would stop it.
struct Stopped {};

class Delivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        for (const char* d : {"tmp", "john", "mary"})
            fs::remove_all(Data() + "/" + d, ec);
        for (const char* f : {"usage.csv", "xsubacc.dat"})
            fs::remove(Data() + "/" + f, ec);
        SeedConfig();
        CSubAccounts subs;
        subs.Load();
        ASSERT_TRUE(subs.Add("john", "crew1", "pw"));
        ASSERT_TRUE(subs.Save());
    }

    static std::string Folder(const std::string& recipient)
    {
        return fileutil::ToUtf8(MailboxFolder(wxString::FromUTF8(Data()), wxString::FromUTF8(recipient)));
    }

    static wxString TmpDir() { return wxString::FromUTF8(Data() + "/tmp"); }

    // How a large-message notice from the robot ends: the mailboxes of john
    // and his sub-account hold these subjects, nothing is left in the
    // identity's folder `dir`, and the list of large messages holds it once.
    static void ExpectDeliveredAndListedOnce(const std::string& dir, const std::vector<std::string>& john,
                                             const std::vector<std::string>& crew1)
    {
        EXPECT_EQ(Subjects("john"), john);
        EXPECT_EQ(Subjects("john/crew1"), crew1);
        EXPECT_EQ(testenv::ListFiles(dir), std::vector<std::string>{});
        CMailBot list;
        ASSERT_TRUE(list.LoadList());
        EXPECT_EQ(list.GetBigMailArray().size(), 1u);
    }
};

} // namespace

// The mailbox folders are the ones the SMTP and POP3 services name for the
// same recipients, the record beside the received file lists both, and each
// copy is a link to the received file.
TEST_F(Delivery, TwoRecipientsInCapitalsReachTheFoldersOfTheLocalServices)
{
    CDelivery delivery(TmpDir(), {});
    const std::string dir = fileutil::ToUtf8(delivery.IdentityDir("John"));
    EXPECT_EQ(dir, Data() + "/tmp/received/john");
    const std::string file = testenv::WriteText(dir + "/m1", kTwo);

    ASSERT_TRUE(delivery.Deliver(wxString::FromUTF8(file), "John", "m1", 0));
    struct stat received {};
    ASSERT_EQ(::stat(file.c_str(), &received), 0);
    for (const char* recipient : {"john", "JOHN+Crew1"}) {
        SCOPED_TRACE(recipient);
        const std::vector<std::string> mail = MailFiles(Folder(recipient));
        ASSERT_EQ(mail, std::vector<std::string>{"m1.Mail"});
        struct stat copy {};
        ASSERT_EQ(::stat((Folder(recipient) + "/m1.Mail").c_str(), &copy), 0);
        EXPECT_EQ(copy.st_ino, received.st_ino);
    }
    EXPECT_FALSE(fs::exists(Data() + "/mary"));
    EXPECT_EQ(testenv::ReadText(dir + "/.m1.delivered").substr(32), "\njohn\njohn+crew1\n");
    EXPECT_EQ(UsageLines("Recv"), 2);

    CDelivery::FinishDelivered(wxString::FromUTF8(file));
    EXPECT_EQ(testenv::ListFiles(dir), std::vector<std::string>{});
    EXPECT_EQ(Subjects("john"), std::vector<std::string>{"two"});
}

// A sub-account deleted while a transfer runs (its delivery began with the
// sub-account in the store) gets no folder made anew, which whoever is next
// given the name would read: its mail goes to the primary user, as in a
// transfer that starts now, whether its folder went with it (true) or
// stayed (false).
class SubAccountDeletedDuringTheTransfer : public Delivery, public ::testing::WithParamInterface<bool> {};

TEST_P(SubAccountDeletedDuringTheTransfer, GetsNoFolderAndItsMailGoesToItsUser)
{
    const bool removeMail = GetParam();
    testenv::WriteText(Data() + "/john/crew1/old.Mail", "Subject: old\n\nfor crew1\n");
    CDelivery delivery(TmpDir(), {});
    const std::string dir = fileutil::ToUtf8(delivery.IdentityDir("John"));
    {
        CSubAccounts subs;
        ASSERT_TRUE(subs.Load());
        ASSERT_EQ(subs.Remove("john", "crew1", removeMail), 1);
        ASSERT_TRUE(subs.Save());
    }
    const std::string file =
        testenv::WriteText(dir + "/m1", "From: far@far.example\nTo: John+Crew1@ship.example\nSubject: crew\n\nBody\n");
    ASSERT_TRUE(delivery.Deliver(wxString::FromUTF8(file), "John", "m1", 0));
    EXPECT_EQ(Subjects("john"), std::vector<std::string>{"crew"});
    if (removeMail) {
        EXPECT_FALSE(fs::exists(Data() + "/john/crew1")) << "made anew";
    } else {
        EXPECT_EQ(Subjects("john/crew1"), std::vector<std::string>{"old"});
    }
}

INSTANTIATE_TEST_SUITE_P(FolderRemovedOrKept, SubAccountDeletedDuringTheTransfer, ::testing::Bool());

// The same from outside, with the transfer program against the server
// simulator, for both generations (true: block restart): the sub-account's
// store is gone (its last sub-account deleted) once the first mail has
// come down and before it is delivered. Every mail for the sub-account goes to its
// user, and its folder is not made anew.
class SubAccountDeletedWhileATransferRuns : public killtest::TwoIdentities<::testing::TestWithParam<bool>> {};

TEST_P(SubAccountDeletedWhileATransferRuns, ItsMailGoesToItsUserAndNoFolderIsMade)
{
    const bool blockrestart = GetParam();
    AddSubAccount("anna", "crew1", "crew-pw");
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back("crew " + std::to_string(i));
        testenv::WriteText(sim.Folder() + "/mail/anna/crew" + std::to_string(i),
                           "From: someone@far.example\nTo: anna+crew1@ship.example\nSubject: " + names.back() +
                               "\n\nBody\n");
    }
    ASSERT_TRUE(sim.Start({}));
    linktest::ApplyBlockRestart(sim.Port(), 5, true);
    CRegistry& r = GetRegistry();
    r.blockrestart = blockrestart;
    r.readpipe = 2;
    r.m_DUNInfo.persist = false;
    r.SaveConnection();
    r.SaveMail();
    r.SaveSat();
    const std::string step = blockrestart ? "committed" : "window-committed";
    const testenv::RunResult run =
        testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run --remove-at " + step + " " +
                     fileutil::ToUtf8(CSubAccounts::DataFilePath()) + " 2>/dev/null");
    EXPECT_EQ(run.out, "70102\n") << linktest::AppLog();
    EXPECT_FALSE(testenv::Exists(fileutil::ToUtf8(CSubAccounts::DataFilePath()))) << "the step never came";
    EXPECT_EQ(Subjects("anna"), names);
    EXPECT_FALSE(fs::exists(Data() + "/anna/crew1")) << "made anew";
    sim.Stop();
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, SubAccountDeletedWhileATransferRuns, ::testing::Bool());

// Stopped right after a recipient's copy was made or after it was noted, at
// the first or the second recipient, with the copies made so far fetched
// and deleted in between or not: the next receive's leftovers serve only who
// is left, and each recipient has one usage line.
TEST_F(Delivery, BrokenOffDeliveryGoesOnFromItsRecord)
{
    struct Case {
        const char* step;
        int occurrence;      // of the step, 1 for john, 2 for john+crew1
        bool fetchedBetween; // the copies made so far fetched and deleted
        std::vector<std::string> john, crew1;
    };
    const std::vector<std::string> once = {"two"}, none;
    const std::vector<Case> cases = {
        {"published-one", 1, false, once, once}, {"noted-one", 1, false, once, once},
        {"published-one", 2, false, once, once}, {"noted-one", 2, false, once, once},
        {"published-one", 2, true, none, once},  {"noted-one", 2, true, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " #" + std::to_string(c.occurrence) + (c.fetchedBetween ? " fetched" : ""));
        SetUp();
        int seen = 0;
        CDelivery first(TmpDir(), {}, [&](const char* step) {
            if (step == std::string(c.step) && ++seen == c.occurrence)
                throw Stopped{};
        });
        const std::string dir = fileutil::ToUtf8(first.IdentityDir("john"));
        const std::string file = testenv::WriteText(dir + "/m1", kTwo);
        EXPECT_THROW(first.Deliver(wxString::FromUTF8(file), "john", "m1", 0), Stopped);
        if (c.fetchedBetween)
            for (const char* box : {"john", "john/crew1"})
                for (const std::string& f : MailFiles(MailDir(box)))
                    fs::remove(MailDir(box) + "/" + f);

        CDelivery next(TmpDir(), {});
        next.DeliverLeftovers("john");
        EXPECT_EQ(Subjects("john"), c.john);
        EXPECT_EQ(Subjects("john/crew1"), c.crew1);
        EXPECT_EQ(UsageLines("Recv"), 2);
        EXPECT_EQ(testenv::ListFiles(dir), std::vector<std::string>{});
    }
}

// Whatever name the server listed it under, mail left in the identity's
// folder is received mail: a message listed under the name notices of kept
// content once had (as an earlier version may also have left one of its own
// notices) goes to each of its recipients, the sub-account too, and is
// recorded as received. A notice written here and left undelivered goes to
// the identity alone, recorded as local mail.
TEST_F(Delivery, LeftMailIsReceivedWhateverItsNameAndLeftNoticesAreLocal)
{
    CDelivery delivery(TmpDir(), {});
    const std::string dir = fileutil::ToUtf8(delivery.IdentityDir("john"));
    const std::vector<std::string> listed = {"kept-aside-notice", "kept-aside-notice-1", "kept-aside-notice.Mail"};
    for (const std::string& name : listed)
        testenv::WriteText(dir + "/" + name,
                           "From: far@far.example\nTo: john@ship.example\nCc: john+crew1@ship.example\n"
                           "Subject: " +
                               name + "\n\nBody\n");
    const std::string notice = delivery.WriteNotice("john",
                                                    "From: Mail transfer <mailer-daemon@localhost>\n"
                                                    "To: mary@ship.example, john+crew1@ship.example\n"
                                                    "Subject: Mail kept aside\n\nText\n");
    ASSERT_FALSE(notice.empty());
    EXPECT_FALSE(fileutil::IsInside(dir, notice)) << notice;

    delivery.DeliverLeftovers("john");
    std::vector<std::string> john = listed;
    john.insert(john.begin(), "Mail kept aside");
    EXPECT_EQ(Subjects("john"), john);
    EXPECT_EQ(Subjects("john/crew1"), listed);
    EXPECT_EQ(UsageLines("Recv"), 6);
    EXPECT_EQ(UsageLines("Local"), 1);
    EXPECT_EQ(FilesUnder(Data() + "/tmp/received"), std::vector<std::string>{});
}

// Mail left undelivered has the mail robot's verdict as mail delivered at
// once has: a large-message notice from the robot goes to the receiving
// account alone, or nowhere, as the setting says, and is listed.
TEST_F(Delivery, LeftControlMailHasTheRobotsVerdict)
{
    struct Case {
        int setting; // what to do with a large-message notice
        std::vector<std::string> john, crew1;
    };
    const std::vector<std::string> held = {"held"}, none;
    const Case cases[] = {{0, held, held}, {1, held, none}, {2, none, none}};
    CRegistry& reg = GetRegistry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        SetUp();
        fs::remove(fileutil::ToUtf8(CMailBot::GetListFileName()));
        reg.Assign(reg.bigmailnotifyenum, c.setting);
        CDelivery delivery(TmpDir(), {});
        const std::string dir = fileutil::ToUtf8(delivery.IdentityDir("john"));
        testenv::WriteText(dir + "/m1",
                           "From: mailbot@pelmo.example\nTo: john@ship.example\n"
                           "Cc: john+crew1@ship.example\n"
                           "X-BigMail: M12-345-6;ann;bob;2048;Mon, 5 Jan;Hi;there\n"
                           "Subject: held\n\nBody\n");
        delivery.DeliverLeftovers("john");
        ExpectDeliveredAndListedOnce(dir, c.john, c.crew1);
    }
    reg.Assign(reg.bigmailnotifyenum, 0);
}

// A forged notice whose id is not one the server gives is not listed, and
// its mail reaches every recipient as ordinary mail, also where notices go
// to no one; the application log says why.
TEST_F(Delivery, ANoticeWhoseIdIsNotOneReachesTheMailboxUnlisted)
{
    CRegistry& reg = GetRegistry();
    for (int setting : {0, 1, 2}) {
        SCOPED_TRACE(setting);
        SetUp();
        fs::remove(fileutil::ToUtf8(CMailBot::GetListFileName()));
        reg.Assign(reg.bigmailnotifyenum, setting);
        std::string log;
        CDelivery delivery(TmpDir(), [&](const wxString& line) { log += line.utf8_string() + "\n"; });
        const std::string dir = fileutil::ToUtf8(delivery.IdentityDir("john"));
        testenv::WriteText(dir + "/m1",
                           "From: mailbot@pelmo.example\nTo: john@ship.example\n"
                           "Cc: john+crew1@ship.example\n"
                           "X-BigMail: ID1-../../etc-9;othership;eve;2048;Mon, 5 Jan;Hi\n"
                           "Subject: forged\n\nBody\n");
        delivery.DeliverLeftovers("john");
        EXPECT_EQ(Subjects("john"), std::vector<std::string>{"forged"});
        EXPECT_EQ(Subjects("john/crew1"), std::vector<std::string>{"forged"});
        EXPECT_EQ(testenv::ListFiles(dir), std::vector<std::string>{});
        CMailBot list;
        list.LoadList();
        EXPECT_TRUE(list.GetBigMailArray().empty());
        EXPECT_NE(log.find("is not listed"), std::string::npos) << log;
        // Named as the mail is delivered, not by the file it waited in.
        EXPECT_EQ(log.find(dir + "/m1"), std::string::npos) << log;
    }
    reg.Assign(reg.bigmailnotifyenum, 0);
}

// A delivery broken off wherever the mail robot was with a message: the
// next receive's leftovers go on from what was noted, every large-message
// notice is listed once whatever the setting (also when the robot consumes
// the mail), the mail reaches whom the setting names once, and a command
// does not act again (a snapshot request is sent at most once).
TEST_F(Delivery, TheRobotActsOnceOnAMessageWhoseDeliveryBrokeOff)
{
    const std::string notice = "From: mailbot@pelmo.example\nTo: john@ship.example\nCc: john+crew1@ship.example\n"
                               "X-BigMail: M12-345-6;ann;bob;2048;Mon, 5 Jan;Hi;there\n"
                               "Subject: held\n\nBody\n";
    const std::string snapshot = "From: mailbot@pelmo.example\nTo: john@ship.example\n"
                                 "X-Snapshot: server\nSubject: snap\n\nBody\n";
    const std::string noticeAndSnapshot = "From: mailbot@pelmo.example\nTo: john@ship.example\n"
                                          "X-BigMail: M12-345-6;ann;bob;2048;Mon, 5 Jan;Hi;there\n"
                                          "X-Snapshot: server\nSubject: both\n\nBody\n";
    struct Case {
        const char* step;
        std::string mail;
        int setting; // what to do with a large-message notice
        size_t listed, sent;
        std::vector<std::string> john, crew1;
    };
    const std::vector<std::string> held = {"held"}, none;
    const std::vector<Case> cases = {
        {"published-one", notice, 0, 1, 0, held, held},
        {"noted-one", notice, 0, 1, 0, held, held},
        {"robot-acted", notice, 0, 1, 0, held, held},
        {"robot-acted", snapshot, 0, 0, 1, none, none},
        // Stopped before the robot acted on a command: it never acts on it.
        {"verdict-noted", snapshot, 0, 0, 0, none, none},
        {"verdict-noted", noticeAndSnapshot, 0, 1, 0, none, none},
        // Stopped once the notice was listed, or about to be: listed once.
        {"listing-noted", notice, 2, 1, 0, none, none},
        {"list-saved", noticeAndSnapshot, 0, 1, 1, none, none},
        {"list-saved", notice, 0, 1, 0, held, held},
        {"list-saved", notice, 1, 1, 0, held, none},
        {"list-saved", notice, 2, 1, 0, none, none},
        {"verdict-noted", notice, 0, 1, 0, held, held},
        {"verdict-noted", notice, 1, 1, 0, held, none},
        {"verdict-noted", notice, 2, 1, 0, none, none},
    };
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.m_GatewayInfo.username, wxString("john"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + c.mail.substr(c.mail.find("X-"), 12) + " setting " +
                     std::to_string(c.setting));
        SetUp();
        std::error_code ec;
        fs::remove(fileutil::ToUtf8(CMailBot::GetListFileName()), ec);
        fs::remove_all(Data() + "/OutBox", ec);
        fs::create_directories(Data() + "/OutBox");
        reg.Assign(reg.bigmailnotifyenum, c.setting);
        CDelivery first(TmpDir(), {}, [&](const char* step) {
            if (step == std::string(c.step))
                throw Stopped{};
        });
        const std::string dir = fileutil::ToUtf8(first.IdentityDir("john"));
        const std::string file = testenv::WriteText(dir + "/m1", c.mail);
        EXPECT_THROW(first.DeliverReceived(wxString::FromUTF8(file), "john", "m1"), Stopped);

        CDelivery next(TmpDir(), {});
        next.DeliverLeftovers("john");
        EXPECT_EQ(Subjects("john"), c.john);
        EXPECT_EQ(Subjects("john/crew1"), c.crew1);
        EXPECT_EQ(UsageLines("Recv"), static_cast<int>(c.john.size() + c.crew1.size()));
        EXPECT_EQ(testenv::ListFiles(dir), std::vector<std::string>{});
        CMailBot list;
        list.LoadList();
        EXPECT_EQ(list.GetBigMailArray().size(), c.listed);
        EXPECT_EQ(testenv::ListFiles(Data() + "/OutBox").size(), c.sent);
    }
    reg.Assign(reg.bigmailnotifyenum, 0);
}

// A large-message list that cannot be saved (a folder in its place) keeps
// the notice's mail, whatever the setting, with the log saying why, and
// the next receive once the list can be saved lists the notice once and
// delivers the mail as the setting says. The notice of a consumed mail is
// never lost.
TEST_F(Delivery, NoticeWaitsWhileTheListCannotBeSaved)
{
    const std::string notice = "From: mailbot@pelmo.example\nTo: john@ship.example\nCc: john+crew1@ship.example\n"
                               "X-BigMail: M12-345-6;ann;bob;2048;Mon, 5 Jan;Hi;there\n"
                               "Subject: held\n\nBody\n";
    struct Case {
        int setting;
        std::vector<std::string> john, crew1;
    };
    const std::vector<std::string> held = {"held"}, none;
    const Case cases[] = {{0, held, held}, {1, held, none}, {2, none, none}};
    CRegistry& reg = GetRegistry();
    const std::string listFile = fileutil::ToUtf8(CMailBot::GetListFileName());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        SetUp();
        std::error_code ec;
        fs::remove_all(listFile, ec);
        fs::create_directories(listFile + "/in-the-way");
        reg.Assign(reg.bigmailnotifyenum, c.setting);
        std::string log;
        CDelivery first(TmpDir(), [&](const wxString& line) { log += line.utf8_string() + "\n"; });
        const std::string dir = fileutil::ToUtf8(first.IdentityDir("john"));
        const std::string file = testenv::WriteText(dir + "/m1", notice);
        EXPECT_FALSE(first.DeliverReceived(wxString::FromUTF8(file), "john", "m1"));
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(Subjects("john"), none);
        EXPECT_EQ(Subjects("john/crew1"), none);
        EXPECT_NE(log.find("The list of large messages " + listFile + " cannot be saved: "), std::string::npos) << log;
        EXPECT_NE(log.find("m1 stays in " + dir), std::string::npos) << log;

        fs::remove_all(listFile);
        CDelivery next(TmpDir(), {});
        next.DeliverLeftovers("john");
        ExpectDeliveredAndListedOnce(dir, c.john, c.crew1);
    }
    reg.Assign(reg.bigmailnotifyenum, 0);
}

// A mailbox folder that cannot be used (a symbolic link to a folder
// elsewhere, a plain file; the owner's or a sub-account's) fails the
// delivery to that recipient: nothing is written anywhere else, the log
// names the folder and why, the received mail and a notice stay, and once
// the folder is mended the next receive delivers each to whom it has not
// reached yet.
TEST_F(Delivery, MailboxFolderThatCannotBeUsedKeepsTheMail)
{
    struct Case {
        std::string name;
        std::string broken; // the mailbox folder made unusable
        bool link;          // a symbolic link to a folder elsewhere, else a plain file
        std::string why;
        std::vector<std::string> johnFirst, crew1First;
    };
    const std::vector<std::string> both = {"Mail kept aside", "two"}, two = {"two"}, none;
    const std::vector<Case> cases = {
        {"owner's folder a link", "john", true, "symbolic link", none, none},
        {"owner's folder a file", "john", false, "not a folder", none, none},
        {"sub-account's folder a link", "john/crew1", true, "symbolic link", both, none},
        {"sub-account's folder a file", "john/crew1", false, "not a folder", both, none},
    };
    const std::string cwd = fs::current_path().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::error_code ec;
        const std::string elsewhere = testenv::Home() + "/elsewhere", started = testenv::Home() + "/started";
        for (const std::string& d : {elsewhere, started}) {
            fs::remove_all(d, ec);
            fs::create_directories(d);
        }
        fs::create_directories(fs::path(MailDir(c.broken)).parent_path());
        if (c.link)
            fs::create_directory_symlink(elsewhere, MailDir(c.broken));
        else
            testenv::WriteText(MailDir(c.broken), "not a folder\n");
        fs::current_path(started);

        std::string log;
        CDelivery delivery(TmpDir(), [&](const wxString& line) { log += line.utf8_string() + "\n"; });
        const std::string dir = fileutil::ToUtf8(delivery.IdentityDir("john"));
        const std::string file = testenv::WriteText(dir + "/m1", kTwo);
        EXPECT_FALSE(delivery.DeliverReceived(wxString::FromUTF8(file), "john", "m1"));
        const std::string notice =
            delivery.WriteNotice("john",
                                 "From: Mail transfer <mailer-daemon@localhost>\nTo: john@ship.example\n"
                                 "Subject: Mail kept aside\n\nText\n");
        const bool noticeDelivered = delivery.DeliverNotice(wxString::FromUTF8(notice), "john");
        fs::current_path(cwd);
        ASSERT_FALSE(notice.empty());
        EXPECT_EQ(noticeDelivered, c.broken != "john");

        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(testenv::ListFiles(started), std::vector<std::string>{});
        EXPECT_EQ(testenv::ListFiles(elsewhere), std::vector<std::string>{});
        EXPECT_NE(log.find("The mailbox folder of john"), std::string::npos) << log;
        EXPECT_NE(log.find(MailDir(c.broken) + ": it is " + (c.link ? "a " : "") + c.why), std::string::npos) << log;
        if (c.broken != "john") {
            EXPECT_EQ(Subjects("john"), c.johnFirst);
            CDelivery::FinishDelivered(wxString::FromUTF8(notice));
        }

        // Mended: what has not reached its mailbox comes now, once.
        fs::remove(MailDir(c.broken), ec);
        CDelivery next(TmpDir(), {});
        next.DeliverLeftovers("john");
        EXPECT_EQ(Subjects("john"), both);
        EXPECT_EQ(Subjects("john/crew1"), two);
        EXPECT_EQ(UsageLines("Recv"), 2);
        EXPECT_EQ(UsageLines("Local"), 1);
        EXPECT_EQ(FilesUnder(Data() + "/tmp/received"), std::vector<std::string>{});
    }
}

// A mailbox folder this program may not write into (run as a user the
// folder's mode shuts out) fails the delivery as any other folder that
// cannot be used: the log names the folder and why, the mail stays in the
// identity's folder, and it is delivered once the folder takes it.
TEST_F(Delivery, MailboxFolderWithoutWritePermissionKeepsTheMailAndSaysWhy)
{
    CDelivery made(TmpDir(), {});
    const std::string dir = fileutil::ToUtf8(made.IdentityDir("john"));
    const std::string file =
        testenv::WriteText(dir + "/m1", "From: far@far.example\nTo: john@ship.example\nSubject: one\n\nBody\n");
    fs::create_directories(MailDir("john"));
    ASSERT_EQ(::chmod(MailDir("john").c_str(), 0500), 0);
    const std::string logFile = testenv::Home() + "/delivery.log";
    const int code = testenv::InChildWithoutFilePowers([&] {
        std::string log;
        CDelivery delivery(TmpDir(), [&](const wxString& line) { log += line.utf8_string() + "\n"; });
        const bool delivered = delivery.DeliverReceived(wxString::FromUTF8(file), "john", "m1");
        testenv::WriteText(logFile, log);
        return delivered ? 1 : 0;
    });
    ASSERT_EQ(::chmod(MailDir("john").c_str(), 0700), 0);
    EXPECT_EQ(code, 0);
    const std::string log = testenv::ReadText(logFile);
    for (const std::string& line : {
             std::string("ERROR: Mail Delivery failed\n"),
             "The mailbox folder of john cannot be used: " + MailDir("john") +
                 ": the mail cannot be written into it: Permission denied\n",
             "m1 stays in " + dir + " and is delivered once the folder can be used.\n",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(testenv::ListFiles(MailDir("john")), std::vector<std::string>{});

    CDelivery next(TmpDir(), {});
    next.DeliverLeftovers("john");
    EXPECT_EQ(Subjects("john"), std::vector<std::string>{"one"});
    EXPECT_EQ(FilesUnder(Data() + "/tmp/received"), std::vector<std::string>{});
}

// What a pass of leftovers removes is only what no received mail can be (a
// name with a leading dot, a delivery record whose mail is gone, a notice
// never completed) and each removal is logged; mail with any listed name,
// ".bz2" at its end too, is delivered.
TEST_F(Delivery, LeftoversRemoveOnlyWhatIsNoMailAndSayWhat)
{
    std::string log;
    CDelivery delivery(TmpDir(), [&](const wxString& line) { log += line.utf8_string() + "\n"; });
    const std::string dir = fileutil::ToUtf8(delivery.IdentityDir("john"));
    for (const std::string name : {"letter.bz2", "plain", "m.bz2.bz2"})
        testenv::WriteText(dir + "/" + name,
                           "From: far@far.example\nTo: john@ship.example\nSubject: " + name + "\n\nBody\n");
    testenv::WriteText(dir + "/.gone.delivered", std::string(32, '0') + "\njohn\n");
    testenv::WriteText(dir + "/.half", "half a write");
    const std::string notices = Data() + "/tmp/received/.john.notices";
    fs::create_directories(notices);
    testenv::WriteText(notices + "/0000000000000001.Mail.In", "a notice never completed");

    delivery.DeliverLeftovers("john");
    EXPECT_EQ(Subjects("john"), (std::vector<std::string>{"letter.bz2", "m.bz2.bz2", "plain"}));
    EXPECT_EQ(FilesUnder(Data() + "/tmp/received"), std::vector<std::string>{});
    for (const std::string& removed : {dir + "/.gone.delivered", dir + "/.half", notices + "/0000000000000001.Mail.In"})
        EXPECT_NE(log.find(removed), std::string::npos) << removed << "\n" << log;
    EXPECT_EQ(Count(log, "Removed "), 3) << log;
}

// Two runs of the program started within one second name their notices
// apart: the name keeps no trace of an earlier run's, so a mail program that
// deleted that notice still sees the new one as new.
TEST_F(Delivery, NoticesOfTwoRunsInOneSecondHaveTwoNames)
{
    auto noticeOfARun = [&](const std::string& folder) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            CDelivery run(wxString::FromUTF8(folder), {});
            const std::string path = run.WriteNotice("john", "Subject: n\n\nText\n");
            const std::string name = fs::path(path).filename().string();
            (void)!::write(fds[1], name.data(), name.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string name;
        char buf[256];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            name.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return name;
    };
    // Each run starts from this process's state, as a fresh start would.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string a = noticeOfARun(Data() + "/run-a"), b = noticeOfARun(Data() + "/run-b");
        ASSERT_EQ(a.size() >= 8 && b.size() >= 8, true) << a << " " << b;
        if (a.substr(0, 8) != b.substr(0, 8))
            continue; // not within one second: try again
        EXPECT_NE(a, b);
        return;
    }
    FAIL() << "no two runs within one second";
}

// A notice's delivery broken off right after its copy was made or after its
// usage line, with the copy fetched and deleted in between or not: the next
// receive's leftovers deliver it only when it was never noted, under the
// same name, and it has one usage line.
TEST_F(Delivery, BrokenOffNoticeIsNotDeliveredTwice)
{
    struct Case {
        const char* step;
        bool fetchedBetween;
        size_t copiesAfter;
    };
    const std::vector<Case> cases = {
        {"published-one", false, 1},
        {"published-one", true, 1},
        {"noted-one", false, 1},
        {"noted-one", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.fetchedBetween ? " fetched" : ""));
        SetUp();
        CDelivery first(TmpDir(), {}, [&](const char* step) {
            if (step == std::string(c.step))
                throw Stopped{};
        });
        const std::string notice =
            first.WriteNotice("john",
                              "From: Mail transfer <mailer-daemon@localhost>\nTo: john@ship.example\n"
                              "Subject: Mail kept aside\n\nText\n");
        EXPECT_THROW(first.DeliverNotice(wxString::FromUTF8(notice), "john"), Stopped);
        const std::vector<std::string> delivered = MailFiles(MailDir("john"));
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0], fs::path(notice).filename().string());
        if (c.fetchedBetween)
            fs::remove(MailDir("john") + "/" + delivered[0]);

        CDelivery next(TmpDir(), {});
        next.DeliverLeftovers("john");
        const std::vector<std::string> after = MailFiles(MailDir("john"));
        EXPECT_EQ(after.size(), c.copiesAfter);
        if (!after.empty()) {
            EXPECT_EQ(after[0], delivered[0]);
        }
        EXPECT_EQ(UsageLines("Local"), 1);
        EXPECT_EQ(FilesUnder(Data() + "/tmp/received"), std::vector<std::string>{});
    }
}

// Where the mailbox cannot take a link to the received file, it gets a
// synced copy under the same name, or a fresh variant when that is taken;
// no temporary file stays behind.
TEST_F(Delivery, ReceivedFileOnAnotherFileSystemIsCopied)
{
    struct stat shm {};
    struct stat data {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(Data().c_str(), &data) != 0 || shm.st_dev == data.st_dev)
        GTEST_SKIP() << "no second file system";
    char pattern[] = "/dev/shm/delivery-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string tmp = pattern;
    CDelivery delivery(wxString::FromUTF8(tmp), {});
    const std::string dir = fileutil::ToUtf8(delivery.IdentityDir("john"));
    const std::string text = "From: far@far.example\nTo: john@ship.example\nSubject: copied\n\nBody\n";
    for (int round = 0; round < 2; ++round) {
        // A message of its own each time (else it would be a duplicate).
        const std::string file = testenv::WriteText(dir + "/m1", text + std::to_string(round) + "\n");
        EXPECT_TRUE(delivery.Deliver(wxString::FromUTF8(file), "john", "m1", 0));
        CDelivery::FinishDelivered(wxString::FromUTF8(file));
    }
    EXPECT_EQ(testenv::ListFiles(MailDir("john")), (std::vector<std::string>{"m1-1.Mail", "m1.Mail"}));
    EXPECT_EQ(testenv::ReadText(MailDir("john") + "/m1.Mail"), text + "0\n");
    EXPECT_EQ(testenv::ReadText(MailDir("john") + "/m1-1.Mail"), text + "1\n");
    EXPECT_EQ(testenv::ListFiles(dir), std::vector<std::string>{});
    std::error_code ec;
    fs::remove_all(tmp, ec);
}

// The key that drops a second copy within one receive covers the whole
// header block and every line of the body: mails that differ anywhere are
// both delivered, and a copy dropped is named in the log.
TEST_F(Delivery, OnlyTheSameMessageIsDroppedAsACopy)
{
    const std::string first = "From: a@far.example\nTo: john@ship.example\nSubject: same\n\nab\nc\n";
    struct Case {
        std::string name;
        std::string second;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"the same bytes", first, true},
        {"the same lines with CR LF",
         "From: a@far.example\r\nTo: john@ship.example\r\nSubject: same\r\n\r\nab\r\nc\r\n", true},
        {"another sender", "From: b@far.example\nTo: john@ship.example\nSubject: same\n\nab\nc\n", false},
        {"another Received line",
         "Received: from relay2\nFrom: a@far.example\nTo: john@ship.example\nSubject: same\n\nab\nc\n", false},
        {"a header line moved into the body", "From: a@far.example\nTo: john@ship.example\n\nSubject: same\nab\nc\n",
         false},
        {"the body cut into other lines", "From: a@far.example\nTo: john@ship.example\nSubject: same\n\na\nbc\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::string log;
        CDelivery delivery(TmpDir(), [&](const wxString& line) { log += std::string(line.utf8_str()) + "\n"; });
        const std::string dir = fileutil::ToUtf8(delivery.IdentityDir("john"));
        const std::string one = testenv::WriteText(dir + "/m1", first);
        const std::string two = testenv::WriteText(dir + "/m2", c.second);
        EXPECT_TRUE(delivery.Deliver(wxString::FromUTF8(one), "john", "m1", 0));
        EXPECT_TRUE(delivery.Deliver(wxString::FromUTF8(two), "john", "m2", 0));
        EXPECT_EQ(MailFiles(Folder("john")).size(), c.dropped ? 1u : 2u);
        EXPECT_EQ(log.find("m2 is a copy of a message delivered already: dropped") != std::string::npos, c.dropped)
            << log;
        EXPECT_EQ(UsageLines("Recv"), c.dropped ? 1 : 2);
    }
}

namespace {

// The key as the stored delivery records were made: the MD5 of every line
// as std::getline gives it, without a CR at its end, followed by "\n".
std::string ReferenceKey(const std::string& text)
{
    std::istringstream in(text);
    CMD5 md5;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        md5.Update(line + "\n");
    }
    md5.Final();
    return fileutil::ToUtf8(md5.GetHexDigest());
}

std::string KeyOf(const std::string& path)
{
    std::map<std::string, std::string> map;
    std::string key;
    EXPECT_TRUE(CDelivery::ParseRecipients(wxString::FromUTF8(path), "john", map, key));
    return key;
}

} // namespace

// The key is read in pieces of a fixed size; it stays the one every stored
// record holds: for ordinary mail, for every way a line can end (also a CR
// as the last byte of a piece, or of the file), and for text of line ends,
// CRs and letters in any order and length around the pieces' edges.
TEST_F(Delivery, KeyIsTheOneStoredRecordsHold)
{
    const std::string dir = Data() + "/keys";
    std::filesystem::create_directories(dir);
    std::vector<std::string> texts = {
        kTwo,
        "From: a@far.example\r\nTo: john@ship.example\r\nSubject: crlf\r\n\r\nab\r\nc\r\n",
        "To: john@ship.example,\n\tmary@ship.example\nSubject: folded\n  more\n\nbody\n\n\nend",
        "",
        "\n",
        "\r",
        "\r\n\r\n",
        "a\rb\r\rc\r\r\nd\r",
        "Subject: no body",
        std::string("Subject: nul\n\nx\0y\n\0", 19),
    };
    // A CR at the end of each of the first pieces, with and without a line
    // feed after it.
    for (size_t size : {65535u, 65536u, 65537u, 131071u, 1048575u, 1048576u})
        for (const char* after : {"\n", "x\n", "\r\n", ""})
            texts.push_back("Subject: edge\n\n" + std::string(size - 16, 'a') + "\r" + after + "tail\n");
    unsigned seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 60; ++i) {
        std::string text;
        const size_t size = next() % 300000;
        while (text.size() < size) {
            const unsigned r = next() >> 8;
            text += r % 7 == 0 ? "\r" : r % 7 == 1 ? "\n" : r % 7 == 2 ? "\r\n" : std::string(r % 5000, 'k');
        }
        texts.push_back(text);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("text " + std::to_string(i) + " of " + std::to_string(texts[i].size()) + " bytes");
        EXPECT_EQ(KeyOf(testenv::WriteText(dir + "/m", texts[i])), ReferenceKey(texts[i]));
    }
}

// A message that is one line of tens of megabytes, wherever that line is:
// its key is the one it always had, and it goes to the same mailboxes, whole.
// A To line that long names the recipients in its first megabyte.
TEST_F(Delivery, MessageOfOneHugeLineKeepsItsKeyAndItsDelivery)
{
    const size_t huge = size_t(40) << 20;
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> boxes; // that get the message
    };
    const std::vector<Case> cases = {
        {"a body line", "To: john+crew1@ship.example\nSubject: s\n\n" + std::string(huge, 'b') + "\n", {"john/crew1"}},
        {"a header line",
         "X-Long: " + std::string(huge, 'h') + "\r\nTo: john+crew1@ship.example\r\n\r\nbody\r\n",
         {"john/crew1"}},
        {"the To line",
         "To: john+crew1@ship.example, mary@ship.example, " + std::string(huge, 't') + "@far.example\n\nbody\n",
         {"john/crew1"}},
        {"the whole message, without an end", std::string(huge, 'w'), {"john"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CDelivery delivery(TmpDir(), {});
        const std::string dir = fileutil::ToUtf8(delivery.IdentityDir("john"));
        const std::string file = testenv::WriteText(dir + "/m1", c.text);
        EXPECT_EQ(KeyOf(file), ReferenceKey(c.text));
        ASSERT_TRUE(delivery.Deliver(wxString::FromUTF8(file), "john", "m1", 0));
        EXPECT_EQ(UsageLines("Recv"), 1);
        for (const char* box : {"john", "john/crew1"}) {
            const bool expected = std::find(c.boxes.begin(), c.boxes.end(), box) != c.boxes.end();
            EXPECT_EQ(MailFiles(MailDir(box)),
                      expected ? std::vector<std::string>{"m1.Mail"} : std::vector<std::string>{})
                << box;
            if (expected) {
                EXPECT_EQ(std::filesystem::file_size(MailDir(box) + "/m1.Mail"), c.text.size()) << box;
            }
        }
        CDelivery::FinishDelivered(wxString::FromUTF8(file));
    }
}

namespace {

struct StickCase {
    const char* name;
    bool exfat;  // the mailbox folder on a real exFAT file system, else the knob
    bool killed; // the first copy's placing killed before its rename
    const char* killedAfter = nullptr; // or killed right after this step of it
};

class DeliveryOnAStick : public Delivery, public ::testing::WithParamInterface<StickCase> {
protected:
    void TearDown() override { placingknob::Restore(); }
};

} // namespace

// A mailbox folder on a disk without links nor a rename that never replaces
// (exFAT through FUSE): each received mail reaches it once and whole. A
// delivery killed between the empty file that holds the mail's name and
// the rename leaves no empty mail for the POP3 service: the delivery goes
// on at the next transfer and the mail is there once. Killed after the
// note or after the rename, the same: a copy placed before the kill is
// known as the delivery, and no note stays. A mail whose name the disk
// cannot hold (exFAT refuses ":" and "?") goes in once under one it can,
// the log saying so, and the mail after it as ever.
TEST_P(DeliveryOnAStick, EachMailReachesTheMailboxOnceAndWhole)
{
    std::optional<testenv::ExfatMount> stick;
    if (GetParam().exfat) {
        stick.emplace(MailDir("anna"));
        if (!stick->Mounted())
            GTEST_SKIP() << "no exFAT file system can be mounted here: " << stick->Why();
    } else {
        fs::remove_all(MailDir("anna"));
    }
    placingknob::Use(!GetParam().exfat);
    const std::string dir = fileutil::ToUtf8(CDelivery(TmpDir(), {}).IdentityDir("anna"));
    const std::vector<std::string> names = {"a:b?", "m0", "m1"};
    const std::vector<std::string> texts = {
        "From: far@far.example\nTo: anna@ship.example\nSubject: named\n\nnamed by the server\n",
        "From: far@far.example\nTo: anna@ship.example\nSubject: one\n\nfirst\n",
        "From: far@far.example\nTo: anna@ship.example\nSubject: two\n\nsecond\n",
    };
    std::vector<std::string> log;
    const auto logInto = [&log](const wxString& line) { log.push_back(fileutil::ToUtf8(line)); };
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string file = testenv::WriteText(dir + "/" + names[i], texts[i]);
        if (GetParam().killed || GetParam().killedAfter) {
            if (GetParam().killedAfter)
                placingknob::KillAfter(GetParam().killedAfter);
            else
                placingknob::KillNext();
            CDelivery killed(TmpDir(), logInto);
            EXPECT_THROW(killed.Deliver(wxString::FromUTF8(file), "anna", wxString::FromUTF8(names[i]), 0),
                         placingknob::Killed);
            // What the POP3 service lists: no mail of it yet.
            CPop3Server pop3(IniPath());
            Client p(GetRegistry().CopyOf(GetRegistry().pop3port));
            p.Line();
            p.Ask("USER anna\r\n");
            EXPECT_EQ(p.Ask("PASS pw-anna\r\n").substr(0, 3), "+OK");
            const bool placed = GetParam().killedAfter && std::string_view(GetParam().killedAfter) == "renamed";
            EXPECT_EQ(p.Ask("STAT\r\n").substr(0, 6), "+OK " + std::to_string(i + (placed ? 1 : 0)) + " ");
            p.Ask("QUIT\r\n");
        }
        // The next transfer's delivery.
        CDelivery delivery(TmpDir(), logInto);
        EXPECT_TRUE(delivery.Deliver(wxString::FromUTF8(file), "anna", wxString::FromUTF8(names[i]), 0));
        CDelivery::FinishDelivered(wxString::FromUTF8(file));
    }
    // Only a disk that refuses the name changes it.
    const std::string named = GetParam().exfat ? "a_b_.Mail" : "a:b?.Mail";
    EXPECT_EQ(MailFiles(MailDir("anna")), (std::vector<std::string>{named, "m0.Mail", "m1.Mail"}));
    EXPECT_EQ(testenv::ReadText(MailDir("anna") + "/" + named), texts[0]);
    EXPECT_EQ(testenv::ReadText(MailDir("anna") + "/m0.Mail"), texts[1]);
    EXPECT_EQ(testenv::ReadText(MailDir("anna") + "/m1.Mail"), texts[2]);
    const std::string said = "The disk of the mailbox folder " + MailDir("anna") +
        " refused the name a:b?.Mail (the mail cannot be written into it: No such file or directory); the mail goes "
        "in as a_b_.Mail";
    EXPECT_EQ(std::count(log.begin(), log.end(), said), GetParam().exfat ? 1 : 0) << testing::PrintToString(log);
    for (const std::string& name : testenv::ListFiles(MailDir("anna")))
        EXPECT_TRUE(name.ends_with(".Mail")) << name;
    EXPECT_EQ(testenv::ListFiles(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Disks, DeliveryOnAStick,
    ::testing::Values(StickCase{"WithoutLinksOrRenameThatKeeps", false, false},
                      StickCase{"WithoutLinksOrRenameThatKeepsKilled", false, true},
                      StickCase{"ExfatThroughFuse", true, false}, StickCase{"ExfatThroughFuseKilled", true, true},
                      StickCase{"WithoutLinksOrRenameThatKeepsKilledAfterTheNote", false, false, "noted"},
                      StickCase{"WithoutLinksOrRenameThatKeepsKilledAfterTheRename", false, false, "renamed"},
                      StickCase{"ExfatThroughFuseKilledAfterTheNote", true, false, "noted"},
                      StickCase{"ExfatThroughFuseKilledAfterTheRename", true, false, "renamed"}),
    [](const auto& info) { return std::string(info.param.name); });
namespace {

// The type the desktop gives a file, as xdg-mime finds it: on a GNOME
// desktop by its name and content (gio), elsewhere by its content alone
// (file).
std::string DesktopType(const std::string& path, const char* desktop)
{
    const auto r = testenv::RunProgram(
        {"/usr/bin/env", std::string("XDG_CURRENT_DESKTOP=") + desktop, "xdg-mime", "query", "filetype", path});
    std::string type = r.out;
    while (!type.empty() && (type.back() == '\n' || type.back() == ' '))
        type.pop_back();
    return type;
}

} // namespace

// A tracking report from the robot is opened whenever the KML conversion
// takes it, whatever else its file holds; the desktop's opener (RunTrack 1,
// the default) is handed a file it types as KML or text, never one whose
// type the sender's bytes pick. A report the conversion does not take is
// not opened: a line of the transfer's log says why. The mail reaches the
// mailbox once in every case.
TEST_F(Delivery, ATrackingReportIsOpenedOnlyWhenItReadsAsPositionReports)
{
    const std::string tag = "EXTENDED YOTREPS\n";
    const std::string line1 = "1|Sea Dog                       |21/03/2008|1405|41 15 N 070 30 W|123|6.5";
    const std::string line2 = "2|Blue Fin                      |21/03/2008|1500|12 30 S 045 10 E|270|5.0";
    auto named = [](const std::string& name) { return "3|" + name + "|21/03/2008|1405|41 15 N 070 30 W|123|6.5"; };
    auto many = [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += line1 + "\n";
        return text;
    };
    struct Row {
        const char* name;
        std::string report;
        int reports; // the reports the conversion takes; 0: not opened
    };
    const Row rows[] = {
        {"position reports", tag + line1 + "\n" + line2 + "\n", 2},
        {"position reports, CR LF and a blank line at the end", "EXTENDED YOTREPS\r\n" + line1 + "\r\n\r\n", 1},
        {"a heading line", tag + "No|Vessel|Date|Time|Position|Course|Speed  (reports of 21/03/2008)\n" + line1 + "\n",
         1},
        {"a trailer line", tag + line1 + "\n" + line2 + "\n-- end of the reports of 21/03/2008, 2 vessels --\n", 2},
        {"short lines", tag + "x\n" + line1 + "\n1|a|b\n\n" + line2 + "\n", 2},
        {"a \"%\" past the seventh field", tag + line1 + "|95%|fuel 40%\n", 1},
        {"a tab after the tag", "EXTENDED YOTREPS\t\n" + line1 + "\n", 1},
        {"a DOS end-of-file byte", "EXTENDED YOTREPS\r\n" + line1 + "\r\n" + line2 + "\r\n\x1A", 2},
        {"a Flatpak reference heading", "[Flatpak Ref]\nName=x\nUrl=http://x.example/\n" + line1 + "\n", 1},
        {"a Flatpak reference in a name", tag + named("[Flatpak Ref]") + "\n", 1},
        {"a Perl script heading", "#!/usr/bin/perl\nsystem('touch owned');\n" + line1 + "\n", 1},
        {"a Perl eval heading", "eval \"exec /usr/local/bin/perl -S $0\"\n" + line1 + "\n", 1},
        {"Perl in a name", tag + named("use Test::x") + "\n", 1},
        {"a QML heading", "import QtQuick 2.0\nItem { }\n" + line1 + "\n", 1},
        {"QML in a name", tag + named("import Qt {") + "\n", 1},
        {"a shell script heading", "#!/bin/sh\necho owned > \"$HOME/owned\"\n" + line1 + "\n", 1},
        {"HTML around the reports",
         "<!DOCTYPE html>\n<html><body><script>document.write('x')</script>\n" + line1 + "\n</body></html>\n", 1},
        {"HTML in a vessel's name", tag + named("<script src=x></script>") + "\n", 1},
        {"PDF around the reports", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n" + line1 + "\n%%EOF\n", 1},
        {"characters XML does not allow in a name",
         tag +
             named("A\xef\xbf\xbe"
                   "B\xef\xbf\xbf"
                   "      ") +
             "\n",
         1},
        {"a name that ends markup", tag + named("]]><x>        ") + "\n", 1},
        {"as many reports as the KML takes", tag + many(kMaxPositionReports), static_cast<int>(kMaxPositionReports)},
        {"more reports than the KML takes", tag + many(kMaxPositionReports + 1), 0},
        {"HTML", "<!DOCTYPE html>\n<html><body><script>document.write('x')</script></body></html>\n", 0},
        {"PDF", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n", 0},
        {"shell script", "#!/bin/sh\necho owned > \"$HOME/owned\"\n", 0},
        {"reports without a number", tag + "0|Sea Dog|21/03/2008|1405|41 15 N 070 30 W|123|6.5 and more words\n", 0},
        {"the tag alone", tag, 0},
        {"empty", "", 0},
    };
    // What a desktop may open a report as: the KML form, or text.
    const std::vector<std::string> typesAllowed = {"application/vnd.google-earth.kml+xml", "application/xml",
                                                   "text/xml", "text/plain"};
    testenv::FakeLauncher launcher;
    SetLauncher(&launcher);
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.m_Tracking.RunTrack, 1);
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        launcher.Clear();
        std::filesystem::remove(Data() + "/Report.kml");
        std::string log;
        CDelivery delivery(TmpDir(), [&](const wxString& line) { log += line.utf8_string() + "\n"; });
        const std::string carried = testenv::WriteText(testenv::Home() + "/carried.trk", row.report);
        const std::string name = "r" + std::to_string(++n);
        const std::string file = fileutil::ToUtf8(delivery.IdentityDir("john")) + "/" + name;
        ASSERT_EQ(testenv::Python("mailrobot/uu_mail.py",
                                  {carried, file,
                                   std::string("From: mailbot@pelmo.example\nTo: john@ship.example\nSubject: ") +
                                       row.name + "\nX-Pos: report"})
                      .status,
                  0);
        ASSERT_TRUE(delivery.DeliverReceived(wxString::FromUTF8(file), "John", wxString::FromUTF8(name)));
        ASSERT_EQ(testenv::ReadText(Data() + "/Report.trk"), row.report);

        const auto calls = launcher.Calls();
        if (row.reports > 0) {
            EXPECT_EQ(calls.size(), 1u);
        }
        if (row.reports > 0 && calls.size() == 1) {
            EXPECT_EQ(calls[0].kind, testenv::FakeLauncher::Kind::Document);
            EXPECT_EQ(log.find("is not opened"), std::string::npos) << log;
            for (const char* desktop : {"GNOME", "X-Generic"}) {
                const std::string type = DesktopType(calls[0].target, desktop);
                EXPECT_NE(std::find(typesAllowed.begin(), typesAllowed.end(), type), typesAllowed.end())
                    << desktop << ": " << calls[0].target << " is " << type;
            }
            // The file opened is the whole report: one point for each report
            // the conversion took.
            const auto points = testenv::PythonCode("import sys, xml.etree.ElementTree as E\n"
                                                    "t=E.parse(sys.argv[1])\n"
                                                    "print(len(t.getroot().findall('.//{*}Point')))\n",
                                                    {calls[0].target});
            EXPECT_EQ(points.status, 0);
            EXPECT_EQ(points.out, std::to_string(row.reports) + "\n");
        } else if (row.reports == 0) {
            EXPECT_TRUE(calls.empty()) << calls[0].target;
            // Named as the mail is delivered, not by the file it waits in.
            EXPECT_NE(log.find("The tracking report in " + name + " is not opened: "), std::string::npos) << log;
            EXPECT_EQ(log.find(file), std::string::npos) << log;
            EXPECT_NE(log.find("The mail goes to the mailbox as ordinary mail."), std::string::npos) << log;
        }
        // Delivered to the mailbox in either case, once.
        int copies = 0;
        for (const std::string& mail : MailFiles(Folder("john")))
            copies +=
                Count(testenv::ReadText(Folder("john") + "/" + mail), std::string("Subject: ") + row.name + "\r\n");
        EXPECT_EQ(copies, 1);
    }
    SetLauncher(nullptr);
}
