// Posts by mail: the wall, blog and short-post mails as written into the
// outbox, read back by Python's email package, and the handling of the
// picture around the resampler.
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "mailrobot/imageresampler.h"
#include "mailrobot/mailbot.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DataDir;

namespace {

// One tab-separated row of read_mime.py output: the row's kind followed by up to three fields.
struct Line {
    std::string kind, a, b, c;
};

// read_mime.py output, one entry per line.
std::vector<Line> Parse(const std::string& mail)
{
    fs::create_directories(DataDir() + "/parts");
    auto r = testenv::Python("mailrobot/read_mime.py", {mail, DataDir() + "/parts"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<Line> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::string x;
        std::istringstream fields(line);
        while (std::getline(fields, x, '\t'))
            f.push_back(x);
        // Short rows are padded with empty strings so that f[1] to f[3] always exist, and fields
        // beyond the fourth are dropped.
        f.resize(4);
        out.push_back({f[0], f[1], f[2], f[3]});
    }
    return out;
}

// The fixture writes the user, domain, wall, short-post tokens and blog settings, then saves them
// before each test.
class Posts : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::SeedPelmoIni();
        fs::create_directories(DataDir() + "/OutBox");
        CRegistry& reg = GetRegistry();
        // The settings lock is held while the shared registry fields are written.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.m_GatewayInfo.username = "skipper";
        reg.domain = "boat.example";
        reg.m_SocialMedia = t_SocialMedia();
        reg.m_SocialMedia.dbEmail = "wall.77@fb.example";
        reg.m_SocialMedia.bResample = false;
        reg.m_SocialMedia.twitterToken = "tw-token";
        reg.m_SocialMedia.twitterSecret = "tw-secret";
        reg.m_SocialMedia.linkedInToken = "li-token";
        reg.m_SocialMedia.linkedInSecret = "li-secret";
        reg.m_Sailblogs = t_Sailblogs();
        reg.m_Sailblogs.RemoteEmail = "post@blog.example";
        reg.m_Sailblogs.Secret = "s3cret";
        reg.SaveSat();
        // The explicit length of 11 keeps the NUL inside the picture bytes.
        picture = testenv::WriteText(DataDir() + "/pics/photo.jpg", std::string("\xFF\xD8picture\x00\x01", 11));
        // Message boxes are cleared so that each test sees only the ones it caused.
        testenv::Notices().Clear();
    }
    // The fake resampler captures test locals by reference, so it is removed before those locals
    // go away.
    void TearDown() override { SetImageResampler(nullptr); }

    // Expects exactly one queued mail. Returning "" when there is none makes later reads fail
    // instead of indexing an empty list.
    std::string OnlyMail()
    {
        auto files = testenv::ListFiles(DataDir() + "/OutBox");
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? "" : DataDir() + "/OutBox/" + files[0];
    }

    std::string picture;
};

} // namespace

TEST_F(Posts, WallPostCarriesTheTextAsSubjectAndThePicture)
{
    // With this flag set, the expected To address gets "+bigmail" inserted before the "@".
    GetRegistry().m_SocialMedia.bBypassBigMail = true;
    // Each line end becomes a space, so "\r\n" gives two spaces, for example "line one  line two
    // end".
    EXPECT_TRUE(CMailBot().PostToFacebook("line one\r\nline two\nend", wxString::FromUTF8(picture)));
    const std::string mail = OnlyMail();
    const std::string raw = testenv::ReadText(mail);
    EXPECT_TRUE(std::regex_search(raw,
                                  std::regex("^To: wall\\.77\\+bigmail@fb\\.example\n"
                                             "From: skipper@pelmo\\.example\n"
                                             "Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                                             "\\d\\d:\\d\\d:\\d\\d \\+0000\n"
                                             "Subject: line one  line two end\n"
                                             "MIME-Version: 1\\.0\n")))
        << raw;
    // The first row of the parse is the To header, so headers come out before the parts.
    auto lines = Parse(mail);
    std::vector<Line> parts;
    for (const Line& l : lines)
        if (l.kind == "part")
            parts.push_back(l);
    // No text part: the post is the subject.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].a, "application/octet-stream");
    EXPECT_EQ(parts[0].b, "photo.jpg");
    // Part index 0 is the only part, and its saved bytes equal the picture's, NUL included.
    EXPECT_EQ(testenv::ReadText(DataDir() + "/parts/0"), testenv::ReadText(picture));
    EXPECT_EQ(lines[0].kind + lines[0].a, "headerTo");
}

TEST_F(Posts, WallPostWithoutAPublishingAddressIsRefused)
{
    GetRegistry().m_SocialMedia.dbEmail.clear();
    // Without a publishing address, nothing is queued and exactly one message box appears.
    EXPECT_FALSE(CMailBot().PostToFacebook("hello", wxString::FromUTF8(picture)));
    EXPECT_TRUE(testenv::ListFiles(DataDir() + "/OutBox").empty());
    auto boxes = testenv::Notices().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Undefined FB private publishing address. Please modify settings and try again");
    EXPECT_EQ(boxes[0].caption, "Message");
}

// bPro selects the recipient and subject: the robot with "Sailblogs", or the blog's address with
// the secret as the subject. No Date header is written in either case.
TEST_F(Posts, BlogPostGoesToTheRobotOrToTheBlog)
{
    struct Case {
        bool pro;
        const char* to;
        const char* subject;
        const char* text;
        const char* read; // as Python's email reads the text part back
    } cases[] = {
        // A text without a final line end still ends its part...
        {true, "mailbot@boat.example", "Sailblogs", "Day 12\nWind NE 15 kn", "Day 12\\nWind NE 15 kn"},
        // ...and one with its own line ends keeps them all.
        {false, "post@blog.example", "s3cret", "Day 12\n###\n\n", "Day 12\\n###\\n\\n"},
    };
    for (const Case& c : cases) {
        // The outbox is emptied for each case so that OnlyMail finds that case's single mail.
        fs::remove_all(DataDir() + "/OutBox");
        fs::create_directories(DataDir() + "/OutBox");
        GetRegistry().m_Sailblogs.bPro = c.pro;
        // An empty picture name gives a mail with the text part alone.
        EXPECT_TRUE(CMailBot().PostToSailblogs(c.text, ""));
        const std::string raw = testenv::ReadText(OnlyMail());
        EXPECT_TRUE(raw.starts_with(std::string("To: ") + c.to +
                                    "\nFrom: skipper@pelmo.example\nSubject: " + c.subject + "\nMIME-Version: 1.0\n"))
            << raw;
        EXPECT_EQ(raw.find("\nDate: "), std::string::npos);
        std::vector<Line> parts;
        for (const Line& l : Parse(OnlyMail()))
            if (l.kind == "part")
                parts.push_back(l);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].a, "text/plain");
        EXPECT_EQ(parts[0].c, c.read);
    }
}

TEST_F(Posts, APostWhosePictureCannotBeReadIsNotQueued)
{
    struct Case {
        // Pointers to member functions let one loop run both posts. For each, the missing file
        // stops the post with its own message.
        bool (CMailBot::*post)(const wxString&, const wxString&);
        const char* message;
    } cases[] = {
        {&CMailBot::PostToFacebook, "Facebook: could not open attachment"},
        {&CMailBot::PostToSailblogs, "Sailblogs: could not open attachment"},
    };
    // The picture named in the dialog is gone (or was mistyped): the post
    // is not sent without it.
    for (const Case& c : cases) {
        testenv::Notices().Clear();
        CMailBot bot;
        EXPECT_FALSE((bot.*c.post)("text", wxString::FromUTF8(DataDir() + "/none.jpg")));
        EXPECT_TRUE(testenv::ListFiles(DataDir() + "/OutBox").empty());
        auto boxes = testenv::Notices().Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.message);
        EXPECT_EQ(boxes[0].caption, "Message");
    }
}

TEST_F(Posts, ShortPostsCarryTheNetworksTokens)
{
    struct Case {
        void (CMailBot::*post)(const wxString&);
        const char* expected;
    } cases[] = {
        {&CMailBot::PostToTwitter,
         "To: mailbot@boat.example\nFrom: skipper@pelmo.example\nSubject: Twitter\n\n"
         "token: tw-token\nsecret: tw-secret\npost: \nAll well aboard\n\nover\n"},
        {&CMailBot::PostToLinkedIn,
         "To: mailbot@boat.example\nFrom: skipper@pelmo.example\nSubject: LinkedIn\n\n"
         "token: li-token\nsecret: li-secret\npost: \nAll well aboard\n\nover\n"},
    };
    for (const Case& c : cases) {
        fs::remove_all(DataDir() + "/OutBox");
        fs::create_directories(DataDir() + "/OutBox");
        CMailBot bot;
        (bot.*c.post)("\n \t\nAll well aboard\n\nover \r\n\n");
        EXPECT_EQ(testenv::ReadText(OnlyMail()), c.expected);
    }
}

TEST_F(Posts, AResampledPictureIsAttachedAndRemovedTheOriginalIsKept)
{
    GetRegistry().m_SocialMedia.bResample = true;
    const std::string small = testenv::WriteText(DataDir() + "/pics/small.jpg", "already small");
    std::vector<std::string> calls;
    // The fake returns small.jpg unchanged and writes a new file for any other picture.
    SetImageResampler([&](const wxString& pic, int w, int q, int max) {
        calls.push_back(std::string(pic.utf8_str()) + " " + std::to_string(w) + " " + std::to_string(q) + " " +
                        std::to_string(max));
        if (pic.EndsWith("small.jpg"))
            return pic;
        return wxString::FromUTF8(testenv::WriteText(DataDir() + "/made/sb123456.jpg", "made jpeg"));
    });
    CMailBot().PostToFacebook("big", wxString::FromUTF8(picture));
    // Exactly one call is made, with the picture and the three numbers shown.
    EXPECT_EQ(calls, std::vector<std::string>{picture + " 300 65 300"});
    std::vector<Line> parts;
    for (const Line& l : Parse(OnlyMail()))
        if (l.kind == "part")
            parts.push_back(l);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].b, "sb123456.jpg");
    EXPECT_EQ(testenv::ReadText(DataDir() + "/parts/0"), "made jpeg");
    // The made file is deleted once it is attached, and the original picture is kept.
    EXPECT_FALSE(testenv::Exists(DataDir() + "/made/sb123456.jpg"));
    EXPECT_TRUE(testenv::Exists(picture));

    fs::remove_all(DataDir() + "/OutBox");
    fs::create_directories(DataDir() + "/OutBox");
    // The resampler returns small.jpg itself, so that file is attached as it is and stays on disk.
    CMailBot().PostToSailblogs("text", wxString::FromUTF8(small));
    EXPECT_TRUE(testenv::Exists(small)); // attached unchanged, not deleted
    EXPECT_EQ(testenv::ListFiles(DataDir() + "/OutBox").size(), 1u);
}
