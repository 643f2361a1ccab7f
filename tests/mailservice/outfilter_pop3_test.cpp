// End to end: an outbox mail at the size limit is refused, and its notice
// is collected from the local POP3 server with Python's poplib and read by
// Python's email package as a multipart/report.
#include <filesystem>

#include <gtest/gtest.h>

#include "localservers.h"
#include "mailservice/outfilter.h"
#include "mailservice/pop3server.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

// Uses the shared fixture of the local-server tests, which provides the data folder, the outbox
// and the POP3 port.
class OutFilterPop3 : public mailtest::ServerTest {};

TEST_F(OutFilterPop3, RefusedMailsNoticeIsServedByPop3)
{
    mailtest::SeedConfig();
    fs::create_directories(mailtest::Data() + "/tmp");
    auto& reg = GetRegistry();
    reg.m_GatewayInfo.username = "bob";
    reg.domain = mailtest::kDomain;
    // The cutoff is a count of kilobytes kept as text: 250 × 1024 = 256000, so a mail of exactly
    // 256000 bytes is at the limit and is refused.
    reg.m_FilterInfo.outcutoffsize = "250";
    reg.allowplusbigmailonsend = true;
    reg.usewhitelistonsend = false;

    std::string mail = "Date: Tue, 05 Mar 2024 10:00:00 +0000\n"
                       "From: Bob <bob@" +
        mailtest::kDomain +
        ">\n"
        "To: friend@far.example\n"
        "Subject: Holiday pictures\n\n";
    // Lines of 61 bytes are added while another still fits. The last line is then padded with 'y'
    // so that the total is exactly 256000 bytes.
    while (mail.size() + 61 <= 256000)
        mail += std::string(60, 'x') + "\n";
    mail += std::string(256000 - mail.size() - 1, 'y') + "\n";
    ASSERT_EQ(mail.size(), 256000u);
    // A copy is kept outside the outbox, because a refused mail is removed from the outbox and the
    // notice's attachment is compared with this copy.
    const std::string original = testenv::WriteText(mailtest::Data() + "/kept/original.Mail", mail);
    const std::string path = testenv::WriteText(mailtest::OutBox() + "/A.Mail", mail);

    COutFilter filter;
    EXPECT_FALSE(filter.Check(wxString::FromUTF8(path)));
    EXPECT_FALSE(testenv::Exists(path));

    CPop3Server server(mailtest::IniPath());
    const std::string fetched = mailtest::Data() + "/fetched";
    fs::create_directories(fetched);
    // The script logs in as bob, saves each message into the fetched folder and prints how many it
    // fetched; the single notice becomes 1.eml.
    auto r =
        testenv::Python("mailservice/pop_fetch.py", {std::to_string(mailtest::Pop3Port()), "bob", "secret", fetched});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "1\n");
    auto check =
        testenv::Python("mailservice/notice_check.py",
                        {fetched + "/1.eml", original, "exceeds the maximum allowed size limit for outgoing e-mail.",
                         "Your current filter cutoff size is set to 250 Kb and your e-mail is 250 Kb"});
    EXPECT_EQ(check.out, "ok\n");
}

} // namespace
