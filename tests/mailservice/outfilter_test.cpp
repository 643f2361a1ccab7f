// The outgoing filter: which outbox mails pass, and the rejection notice of
// a refused one as Python's email package reads it.
#include <filesystem>

#include <gtest/gtest.h>

#include "mailservice/filterpage_core.h"
#include "mailservice/outfilter.h"
#include "mailservice/subaccounts.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DataDir;

namespace {

// Turns a UTF-8 path into the wxString that COutFilter::Check takes.
wxString W(const std::string& s) { return wxString::FromUTF8(s); }

std::string Outbox() { return DataDir() + "/OutBox"; }

// A mail of exactly `size` bytes (when it is larger than its header).
std::string MakeMail(size_t size, const std::string& to, const std::string& subject, const std::string& header = "",
                     const std::string& firstLine = "")
{
    // The optional header text comes before the fixed Date, From, To and Subject lines, and
    // firstLine starts the body.
    std::string mail = header +
        "Date: Tue, 05 Mar 2024 10:00:00 +0000\n"
        "From: Skipper <skipper@boat.example>\n"
        "To: " +
        to +
        "\n"
        "Subject: " +
        subject + "\n\n" + firstLine;
    // Adds 61-byte lines while another fits, then pads a final line with 'y' so the mail is
    // exactly size bytes. Example: a 100-byte header and a size of 300 get three full lines (283
    // bytes), then 16 'y' and a line feed. A header already at or above size is returned as it is.
    while (mail.size() + 61 <= size)
        mail += std::string(60, 'x') + "\n";
    if (mail.size() < size)
        mail += std::string(size - mail.size() - 1, 'y') + "\n";
    return mail;
}

class OutFilterTest : public ::testing::Test {
protected:
    // Each test starts with two users (skipper and Crew), an alias captain for crew, and skipper
    // as the account owner. The cutoff is 250 Kb, +bigmail is allowed on send and the whitelist is
    // off.
    void SetUp() override
    {
        const std::string d = DataDir();
        testenv::WriteText(d + "/Pelmo.Ini",
                           "[All]\nMailPath=" + d +
                               "/\nUsers=users.ini\nAlias=alias.ini\n"
                               "TmpDir=tmp\n[POP3]\nPasswords=passwords.ini\n");
        testenv::WriteText(d + "/users.ini", "[User]\nCount=2\nUser0=skipper\nUser1=Crew\n");
        testenv::WriteText(d + "/alias.ini", "[Alias]\ncaptain=crew\n");
        fs::create_directories(Outbox());
        fs::create_directories(d + "/tmp");
        auto& reg = GetRegistry();
        reg.m_GatewayInfo.username = "skipper";
        reg.domain = "boat.example";
        reg.m_Agent.AppName = "Pelmo";
        reg.m_FilterInfo.outcutoffsize = "250";
        reg.allowplusbigmailonsend = true;
        reg.usewhitelistonsend = false;
    }

    // Puts the mail into the outbox (and a copy aside); returns its path.
    std::string Queue(const std::string& name, const std::string& mail)
    {
        // The copy under originals is what notice_check.py compares with the mail attached to the
        // notice.
        testenv::WriteText(DataDir() + "/originals/" + name, mail);
        return testenv::WriteText(Outbox() + "/" + name, mail);
    }

    // Full paths of every file in that mailbox folder under the data folder.
    std::vector<std::string> Notices(const std::string& mailbox)
    {
        std::vector<std::string> paths;
        for (const auto& f : testenv::ListFiles(DataDir() + "/" + mailbox))
            paths.push_back(DataDir() + "/" + mailbox + "/" + f);
        return paths;
    }

    void ClearMailbox(const std::string& mailbox)
    {
        // The error_code overload keeps a mailbox that does not exist yet from throwing.
        std::error_code ec;
        fs::remove_all(DataDir() + "/" + mailbox, ec);
    }
};

// Text the notice's first part must contain, shared by several cases.
const char kSizeReason[] = "The following message has been rejected by the server because it exceeds the maximum "
                           "allowed size limit for outgoing e-mail.";
const char kOptions[] = "You have two options should you want to send this e-mail";
const char kAdmin[] = "Contact your system administrator for further instruction.";
const char kAddressReason[] = "The following message has been rejected by the server because it violates e-mail "
                              "addressing rules configured in the program settings.";

TEST_F(OutFilterTest, SizeBigmailAndWhitelistTable)
{
    struct Case {
        const char* name;
        size_t size;
        std::string to;
        std::string forwardPath; // first line of the outbox file, or ""
        const char* cutoff;
        bool allowBigmail;
        bool whitelistOn;
        std::vector<wxString> whitelist;
        bool passes;
        std::vector<std::string> snippets; // of the notice's text part
    };
    // Sizes bracket 256000 bytes, the 250 Kb cutoff. 300000 bytes is reported as 292 Kb because
    // the division truncates, and a cutoff that is not a number refuses even 300 bytes, shown as 0
    // Kb. The whitelist matches domains in any letter case, and one matching recipient is enough.
    // A Forward-Path first line decides instead of the To header.
    const std::vector<Case> cases = {
        {"one byte under", 255999, "a@far.example", "", "250", true, false, {}, true, {}},
        {"at the limit",
         256000,
         "a@far.example",
         "",
         "250",
         true,
         false,
         {},
         false,
         {kSizeReason, "set to 250 Kb and your e-mail is 250 Kb", kOptions, "Filter->Configure in the Pelmo menu"}},
        {"bigmail allowed", 256000, "a+bigmail@far.example", "", "250", true, false, {}, true, {}},
        {"bigmail not allowed",
         300000,
         "a+bigmail@far.example",
         "",
         "250",
         false,
         false,
         {},
         false,
         {kSizeReason, "your e-mail is 292 Kb", kAdmin}},
        {"limit not a number",
         300,
         "a@far.example",
         "",
         "abc",
         true,
         false,
         {},
         false,
         {"set to abc Kb and your e-mail is 0 Kb", kOptions}},
        {"whitelist empty", 300, "a@far.example", "", "250", true, true, {}, false, {kAddressReason}},
        {"one of two matches",
         300,
         "a@far.example, b@Office.example",
         "",
         "250",
         true,
         true,
         {"OFFICE.example"},
         true,
         {}},
        {"no match", 300, "a@far.example", "", "250", true, true, {"office.example"}, false, {kAddressReason}},
        {"forward path decides (pass)",
         300,
         "a@far.example",
         "Forward-Path: <b@office.example>\n",
         "250",
         true,
         true,
         {"office.example"},
         true,
         {}},
        {"forward path decides (refuse)",
         300,
         "b@office.example",
         "Forward-Path: <a@far.example>\n",
         "250",
         true,
         true,
         {"office.example"},
         false,
         {kAddressReason}},
    };
    // Gives each case its own file name in the outbox.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying skipper's mailbox first means any notice found belongs to this case.
        ClearMailbox("skipper");
        auto& reg = GetRegistry();
        reg.m_FilterInfo.outcutoffsize = c.cutoff;
        reg.allowplusbigmailonsend = c.allowBigmail;
        reg.usewhitelistonsend = c.whitelistOn;
        // The whitelist is saved through the filter page's store before each check, so every
        // COutFilter reads that case's list.
        CFilterPageCore list;
        list.m_whitelist = c.whitelist;
        ASSERT_TRUE(list.SaveWhitelist());

        const std::string name = "M" + std::to_string(n++) + ".Mail";
        const std::string subject = std::string("Case ") + c.name;
        // The Forward-Path line is subtracted from the size so the whole outbox file has exactly
        // the case's size.
        const std::string path = Queue(name, c.forwardPath + MakeMail(c.size - c.forwardPath.size(), c.to, subject));
        ASSERT_EQ(fs::file_size(path), c.size);

        COutFilter filter;
        EXPECT_EQ(filter.Check(W(path)), c.passes);
        // A mail that passes stays in the outbox for upload; a refused one is removed.
        EXPECT_EQ(testenv::Exists(path), c.passes);
        const auto notices = Notices("skipper");
        if (c.passes) {
            EXPECT_TRUE(notices.empty());
            continue;
        }
        // The sender is skipper, so the notice for a refused mail goes to skipper's mailbox.
        ASSERT_EQ(notices.size(), 1u);
        std::vector<std::string> args = {notices[0], DataDir() + "/originals/" + name};
        args.insert(args.end(), c.snippets.begin(), c.snippets.end());
        auto r = testenv::Python("mailservice/notice_check.py", args);
        EXPECT_EQ(r.out, "ok\n");
        // The temporary copy of the notice is gone.
        EXPECT_TRUE(testenv::ListFiles(DataDir() + "/tmp").empty());
    }
}

TEST_F(OutFilterTest, NoticeLayout)
{
    GetRegistry().usewhitelistonsend = true; // empty whitelist: refused
    // A multipart mail whose Content-Type header is written in another
    // letter case; the notice's boundary extends the mail's own.
    const std::string mail = "Date: Tue, 05 Mar 2024 10:00:00 +0000\r\n"
                             "From: skipper@boat.example\r\n"
                             "To: a@far.example\r\n"
                             "Subject: Pictures\r\n"
                             "MIME-Version: 1.0\r\n"
                             "Content-type: multipart/mixed;\r\n"
                             "\tboundary=\"abc123\"; charset=x\r\n"
                             "\r\n"
                             "--abc123\r\n"
                             "Content-Type: text/plain\r\n"
                             "\r\n"
                             "hello\r\n"
                             "--abc123--\r\n";
    const std::string path = Queue("L.Mail", mail);
    COutFilter filter;
    EXPECT_FALSE(filter.Check(W(path)));
    const auto notices = Notices("skipper");
    ASSERT_EQ(notices.size(), 1u);
    const std::string notice = testenv::ReadText(notices[0]);
    // The Message-ID is built from the notice's file name without its extension, followed by the
    // domain.
    const std::string id = fs::path(notices[0]).stem().string();
    // The mail's own boundary with a fixed suffix, so it cannot occur inside the attached mail.
    const std::string b = "abc123=_Pelmo-Wireless-Gateway";
    const std::string head = "Date: Tue, 05 Mar 2024 10:00:00 +0000\n"
                             "From: skipper@boat.example\n"
                             "To: skipper@boat.example\n"
                             "Subject: Rejected - Pictures\n"
                             "Message-ID: <" +
        id +
        "@boat.example>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/report; report-type=delivery-status;\n"
        "\tboundary=\"" +
        b +
        "\"\n"
        "\n"
        "This is a MIME-encapsulated message.\n"
        "\n"
        "\n"
        "--" +
        b +
        "\n"
        "Content-Description: Notification\n"
        "Content-Type: text/plain\n"
        "\n"
        "\n\n" +
        kAddressReason +
        "\n\n"
        "\n\nSee attachment for original e-mail content. Please refer to the help file for "
        "details.\n\n\n------ Original Message Header ------\n\n"
        "\n"
        "Date: Tue, 05 Mar 2024 10:00:00 +0000\n"
        "To: a@far.example\n"
        "Subject: Pictures\n"
        "\n"
        "--" +
        b +
        "\n"
        "Content-Description: Undelivered Message\n"
        "Content-Type: message/rfc822\n"
        "\n";
    // The attached original is expected with LF line ends in place of its CR LF.
    std::string original = mail;
    for (size_t p; (p = original.find("\r\n")) != std::string::npos;)
        original.replace(p, 2, "\n");
    // The notice's header block lists only the original's Date, To and Subject. The whole original
    // follows the message/rfc822 part header, and the closing boundary ends the notice.
    EXPECT_EQ(notice, head + original + "\n--" + b + "--\n\n");
    auto r =
        testenv::Python("mailservice/notice_check.py", {notices[0], DataDir() + "/originals/L.Mail", kAddressReason});
    EXPECT_EQ(r.out, "ok\n");
}

// A mail without a MIME boundary of its own gets a notice whose boundary is the suffix alone.
TEST_F(OutFilterTest, PlainMailStillGetsMimeNotice)
{
    GetRegistry().usewhitelistonsend = true;
    const std::string path = Queue("P.Mail", MakeMail(200, "a@far.example", "Plain"));
    COutFilter filter;
    EXPECT_FALSE(filter.Check(W(path)));
    const auto notices = Notices("skipper");
    ASSERT_EQ(notices.size(), 1u);
    const std::string notice = testenv::ReadText(notices[0]);
    EXPECT_NE(notice.find("\nMIME-Version: 1.0\nContent-Type: multipart/report; "
                          "report-type=delivery-status;\n\tboundary=\"=_Pelmo-Wireless-Gateway\"\n"),
              std::string::npos);
    auto r =
        testenv::Python("mailservice/notice_check.py", {notices[0], DataDir() + "/originals/P.Mail", kAddressReason});
    EXPECT_EQ(r.out, "ok\n");
}

TEST_F(OutFilterTest, NoticeMailbox)
{
    // Adds the sub-account deck under skipper, so skipper+deck is known when the mailbox is
    // chosen.
    CSubAccounts subs;
    subs.Load();
    ASSERT_TRUE(subs.Add("skipper", "deck", "pw"));
    ASSERT_TRUE(subs.Save());
    struct Case {
        const char* from;
        const char* mailbox;
    };
    // A local user matches in any letter case, and an alias leads to its user. A sender that is
    // unknown or has no address falls back to the account owner, skipper. The results are compared
    // in lower case.
    const Case cases[] = {
        {"Crew Member <crew@boat.example>", "crew"},    // a user, any case
        {"skipper+deck@boat.example", "skipper+deck"},  // a sub-account
        {"The Captain <captain@boat.example>", "crew"}, // an alias
        {"Somebody <nobody@boat.example>", "skipper"},  // nobody: the account
        {"no address at all", "skipper"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(COutFilter::NoticeMailbox(c.from).Lower().utf8_str()), c.mailbox) << c.from;
}

TEST_F(OutFilterTest, NoticeFailureKeepsMailInOutbox)
{
    GetRegistry().usewhitelistonsend = true;
    // Nobody to deliver to: no mailbox can take the notice.
    GetRegistry().m_GatewayInfo.username = "";
    // With no account owner and a sender who is no user, no mailbox can take the notice.
    std::string mail = MakeMail(300, "a@far.example", "Kept");
    const size_t at = mail.find("From: Skipper <skipper@");
    // The 23 characters replaced are exactly "From: Skipper <skipper@".
    mail.replace(at, 23, "From: Other <other@");
    const std::string path = Queue("K.Mail", mail);
    COutFilter filter;
    // When the notice cannot be delivered, the mail is refused but left in the outbox unchanged,
    // and no temporary copy is left behind.
    EXPECT_FALSE(filter.Check(W(path)));      // not uploaded...
    EXPECT_EQ(testenv::ReadText(path), mail); // ...and not lost
    EXPECT_TRUE(testenv::ListFiles(DataDir() + "/tmp").empty());

    // No temporary folder: the notice cannot be written.
    GetRegistry().m_GatewayInfo.username = "skipper";
    // Without the temporary folder the notice cannot be written, so the mail again stays in the
    // outbox and no notice reaches skipper.
    fs::remove_all(DataDir() + "/tmp");
    EXPECT_FALSE(filter.Check(W(path)));
    EXPECT_EQ(testenv::ReadText(path), mail);
    EXPECT_TRUE(Notices("skipper").empty());
}

} // namespace
