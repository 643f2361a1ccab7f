// The post, report and account dialogs opened as their openers open them
// and driven under Xvfb through the dialog script; what they queue in the
// outbox is read back with Python's email and struct.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/filepicker.h>
#include <wx/image.h>
#include <wx/radiobox.h>

#include "base/fileutil.h"
#include "dialogs/reports/accountdlgs.h"
#include "dialogs/reports/bloginfo.h"
#include "dialogs/reports/facebook.h"
#include "dialogs/reports/reports_core.h"
#include "dialogs/reports/sailblogs.h"
#include "dialogs/reports/shortposts.h"
#include "dialogs/reports/socialmediabase.h"
#include "dialogs/reports/trackingreportdlg.h"
#include "dialogs/reports/wxobsdlg.h"
#include "gui/jpegresampler.h"
#include "mailrobot/imageresampler.h"
#include "mailrobot/mailbot.h"
#include "mailrobot/posinfo.h"
#include "settings/registry.h"
#include "settings/scramblekey.h"
#include "support/dialogscript.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DialogScript;

namespace {

const char* kDomain = "boat.example";

// Each test starts from an emptied data folder with an OutBox, its own temp folder, three users
// and default report settings; TearDown clears the hooks a test may set.
class ReportDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& entry : fs::directory_iterator(testenv::DataDir()))
            fs::remove_all(entry.path());
        // Resampled pictures go to a temporary folder of this test's own,
        // so that what it finds left there is its own, not a picture of
        // another test running beside it.
        fs::create_directories(testenv::DataDir() + "/temp");
        ::setenv("TMPDIR", (testenv::DataDir() + "/temp").c_str(), 1);
        testenv::SeedPelmoIni();
        // Queued mails are written here, and Outbox lists this folder.
        fs::create_directories(testenv::DataDir() + "/OutBox");
        // Skipper is spelled with a capital here while the gateway username below is lower case,
        // which the password dialog test relies on.
        testenv::WriteText(testenv::DataDir() + "/users.ini",
                           "[User]\nCount=3\nUser0=Postmaster\nUser1=alice\nUser2=Skipper\n");
        testenv::WriteText(testenv::DataDir() + "/passwords.ini", "[Passwords]\nalice=alicepw1\nSkipper=skip123\n");
        CRegistry& reg = GetRegistry();
        // The settings are written under the settings lock. Units of 0 give the metric captions,
        // and the fresh structs keep one test's social, blog or tracking values from reaching the
        // next.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.m_GatewayInfo.username = "skipper";
        reg.domain = kDomain;
        reg.m_SocialMedia = t_SocialMedia();
        reg.m_Sailblogs = t_Sailblogs();
        reg.m_Tracking = t_Tracking();
        reg.TempUnit = reg.HeightUnit = reg.PresUnit = 0;
        reg.hiprioritymsg = false;
        // Clears the recorded message boxes, so Boxes() holds only this test's.
        testenv::Notices().Clear();
        InstallImageResampler();
    }
    void TearDown() override
    {
        // Removes each hook a test may set, so a fixed clock or help handler does not reach the
        // next test.
        SetImageResampler(nullptr);
        SetBlogClock(nullptr);
        SetHelpSectionHandler(nullptr);
    }

    // Full paths of the files in the OutBox.
    static std::vector<std::string> Outbox()
    {
        std::vector<std::string> out;
        for (const auto& f : testenv::ListFiles(testenv::DataDir() + "/OutBox"))
            out.push_back(testenv::DataDir() + "/OutBox/" + f);
        return out;
    }
    static std::string OnlyMail()
    {
        // Expects exactly one queued mail; with none it returns "", so the reader fails instead of
        // the code indexing an empty list.
        auto files = Outbox();
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? "" : files[0];
    }
    // Python's reading of the one queued mail, as JSON.
    static std::string ReadPost()
    {
        // The reader's JSON has keys such as "to", "from", "subject", "body" and "parts"; a
        // nonzero exit fails the test and prints the script's output.
        auto r = testenv::Python("dialogs/reports/read_post.py", {OnlyMail(), kScrambleKey});
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    }
    static void ClearOutbox()
    {
        // Empties the OutBox between cases, so OnlyMail finds exactly one mail.
        for (const auto& f : Outbox())
            fs::remove(f);
    }
};

// A picture full of detail, so that its JPEG size depends on the quality.
std::string MakePicture(int width, int height, const std::string& name)
{
    // The image data is RGB, three bytes per pixel.
    wxImage image(width, height);
    // A fixed seed gives the same picture on each run.
    std::mt19937 random(7);
    unsigned char* data = image.GetData();
    for (int i = 0; i < width * height * 3; ++i)
        data[i] = static_cast<unsigned char>(random() % 64 + (i % 3) * 60);
    const std::string path = testenv::DataDir() + "/" + name;
    EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_JPEG));
    return path;
}

// What a user's choice in the picture picker sends.
void PickPicture(wxDialog& d, int id, const std::string& path)
{
    // The picker must exist in the dialog; the assertion stops the helper otherwise.
    auto* picker = dynamic_cast<wxFilePickerCtrl*>(d.FindWindow(id));
    ASSERT_NE(picker, nullptr);
    picker->SetPath(wxString::FromUTF8(path));
    // Sends the changed event after SetPath, so the dialog reacts as it would to the user's
    // choice.
    wxFileDirPickerEvent event(wxEVT_FILEPICKER_CHANGED, picker, id, picker->GetPath());
    picker->GetEventHandler()->ProcessEvent(event);
}

std::vector<std::string> TempJpegs()
{
    std::vector<std::string> out;
    // TMPDIR points at the test's own temp folder, set in SetUp; resampled pictures are the files
    // there named sb*.jpg.
    for (const auto& e : fs::directory_iterator(fileutil::ToUtf8(wxFileName::GetTempDir())))
        if (e.path().filename().string().starts_with("sb") && e.path().extension() == ".jpg")
            out.push_back(e.path().string());
    return out;
}

int OpenComposer()
{
    CSailblogs dlg(nullptr, wxID_ANY, "Post a Blog Entry", wxDefaultPosition, wxSize(400, 300),
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER);
    return dlg.ShowModal();
}

// Builds a JSON pair with the value first: String("Sailblogs", "subject") gives "subject":
// "Sailblogs".
std::string String(const char* json, const char* key) { return std::string("\"") + key + "\": \"" + json + "\""; }

} // namespace

TEST_F(ReportDialogs, BlogInfoComesFirstUntilTurnedOffThenTheBlogPostIsQueued)
{
    std::vector<wxString> help;
    // Records each help section asked for instead of showing help.
    SetHelpSectionHandler([&](const wxString& section) { help.push_back(section); });

    // First opening: "Blog Info" before the composer; its help leaves it
    // open; the ticked box turns it off.
    auto script = std::make_unique<DialogScript>();
    // Registered first, but reached only after the info dialog closes; by then the ticked box has
    // cleared InfoDlg.
    script->On("Post a Blog Entry", [](wxDialog& d) {
        // Runs once "Blog Info" has closed.
        EXPECT_FALSE(GetRegistry().m_Sailblogs.InfoDlg);
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    script->On("Blog Info", [&](wxDialog& d) {
        DialogScript::Screenshot(d);
        DialogScript::Click(d, BlogInfo::ID_HELP_BUTTON);
        // Two help clicks give two recorded sections, and the dialog stays open after them.
        DialogScript::Click(d, BlogInfo::ID_HELP_BUTTON);
        EXPECT_TRUE(d.IsModal()) << "the help leaves the dialog open";
        DialogScript::Check(d, BlogInfo::ID_DONT_SHOW, true);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    EXPECT_EQ(OpenComposer(), wxID_CANCEL);
    ASSERT_TRUE(script->Done());
    // Ends the first script before the second opening.
    script.reset();
    EXPECT_EQ(help, (std::vector<wxString>{"sailblogs.htm", "sailblogs.htm"}));
    EXPECT_FALSE(GetRegistry().m_Sailblogs.InfoDlg);
    // The cancelled composer queued nothing.
    EXPECT_TRUE(Outbox().empty());

    // Second opening: straight to the composer. The example entry at a
    // fixed clock with a wide picture, resized.
    SetBlogClock([] { return wxDateTime(10, wxDateTime::Dec, 2026, 3, 45, 0).FromTimezone(wxDateTime::UTC); });
    const std::string picture = MakePicture(1200, 900, "harbour.jpg");
    // With resampling on, PictureSizeKbText gives the size of the resized JPEG.
    const wxString expectedKb = PictureSizeKbText(wxString::FromUTF8(picture), true);
    // The resized size must differ from the file's, so the label's change when Resize is ticked
    // can be seen.
    ASSERT_NE(expectedKb, wxString::Format("%d", static_cast<int>(fs::file_size(picture) / 1024)));

    {
        DialogScript post;
        post.On("Post a Blog Entry", [&](wxDialog& d) {
            // The position fields start disabled and are enabled by Include Position.
            EXPECT_FALSE(DialogScript::IsEnabled(d, CSailblogs::ID_LAT_DEGREES)) << "Include Position starts off";
            DialogScript::Type(d, CSailblogs::ID_TITLE, "Day 3");
            DialogScript::Type(d, CSailblogs::ID_LOCATION, "Bequia");
            DialogScript::Type(d, CSailblogs::ID_AUTHOR, "Ann");
            DialogScript::Check(d, CSailblogs::ID_INCLUDE_POSITION, true);
            EXPECT_TRUE(DialogScript::IsEnabled(d, CSailblogs::ID_LON_HEMISPHERE));
            DialogScript::Type(d, CSailblogs::ID_LAT_DEGREES, "12");
            DialogScript::Type(d, CSailblogs::ID_LAT_MINUTES, "34.5");
            DialogScript::Choose(d, CSailblogs::ID_LAT_HEMISPHERE, "S");
            DialogScript::Type(d, CSailblogs::ID_LON_DEGREES, "045");
            DialogScript::Type(d, CSailblogs::ID_LON_MINUTES, "10.2");
            DialogScript::Choose(d, CSailblogs::ID_LON_HEMISPHERE, "W");
            DialogScript::Check(d, CSailblogs::ID_RESIZE, false);
            PickPicture(d, CSailblogs::ID_PICTURE, picture);
            // With Resize off the label shows the file size shifted right by 10, that is, divided
            // by 1024 and rounded down.
            EXPECT_EQ(DialogScript::TextOf(d, CSailblogs::ID_SIZE_LABEL),
                      wxString::Format("%d", static_cast<int>(fs::file_size(picture) >> 10)));
            DialogScript::Check(d, CSailblogs::ID_RESIZE, true);
            EXPECT_EQ(DialogScript::TextOf(d, CSailblogs::ID_SIZE_LABEL), expectedKb);
            // Without a window manager the X server keeps a restored dialog
            // where it was first mapped; a move puts it where it is said to be.
            d.Move(d.GetPosition() + wxPoint(1, 1));
            DialogScript::Screenshot(d);
            // With no body yet, OK is refused with the message registered below and the dialog
            // stays open.
            DialogScript::Click(d, wxID_OK); // no body yet
            EXPECT_TRUE(d.IsModal());
            DialogScript::Type(d, CSailblogs::ID_BODY, "Hello");
            DialogScript::Click(d, wxID_OK);
            return 0;
        });
        post.Message("Posting contains no body");
        EXPECT_EQ(OpenComposer(), wxID_OK);
        ASSERT_TRUE(post.Done());
    }

    const std::string mail = ReadPost();
    EXPECT_NE(mail.find(String("mailbot@boat.example", "to")), std::string::npos) << mail;
    EXPECT_NE(mail.find(String("Sailblogs", "subject")), std::string::npos) << mail;
    // The body carries the date from the clock, the title, the position followed by the location,
    // the author, and then the body text, ended by "###".
    EXPECT_NE(mail.find(R"({"filename": null, "text": "[s]\n[c1]p:12 34.5'S:045 10.2'W\n[d]2026-12-10 03:45Z\n)"
                        R"([t]Day 3\n[l]12 34.5'S:045 10.2'W, Bequia\n[a]Ann\n[b]\nHello\n###\n\n", )"
                        R"("type": "text/plain"})"),
              std::string::npos)
        << mail;
    // The 1200 by 900 picture is resized to a width of 300 keeping its shape, so the height is 900
    // × 300 / 1200 = 225.
    EXPECT_NE(mail.find(R"("jpeg": [300, 225])"), std::string::npos) << mail;
    EXPECT_NE(mail.find(R"("defects": 0)"), std::string::npos) << mail;
    // The position is stored as degrees, minutes and hemisphere letter, ready for the next
    // opening.
    EXPECT_EQ(GetRegistry().m_Sailblogs.Lat, "12 34.5'S");
    EXPECT_EQ(GetRegistry().m_Sailblogs.Lon, "045 10.2'W");
    EXPECT_TRUE(GetRegistry().m_Sailblogs.bPos);
    // The resampled temporary pictures are removed once the mail is queued.
    EXPECT_TRUE(TempJpegs().empty()) << "the resampled pictures are gone";

    // Reopened: the stored entry reads back, and a post that cannot be
    // queued (the picture is gone) keeps the dialog open with its input.
    ClearOutbox();
    // Removing the picture makes the next post fail at the attachment.
    fs::remove(picture);
    DialogScript again;
    again.On("Post a Blog Entry", [&](wxDialog& d) {
        EXPECT_EQ(DialogScript::TextOf(d, CSailblogs::ID_LAT_DEGREES), "12");
        EXPECT_EQ(DialogScript::TextOf(d, CSailblogs::ID_LAT_MINUTES), "34.5");
        // Selection 1 of each hemisphere choice is the stored S and W.
        EXPECT_EQ(dynamic_cast<wxChoice*>(d.FindWindow(CSailblogs::ID_LAT_HEMISPHERE))->GetSelection(), 1);
        EXPECT_EQ(dynamic_cast<wxChoice*>(d.FindWindow(CSailblogs::ID_LON_HEMISPHERE))->GetSelection(), 1);
        EXPECT_EQ(DialogScript::TextOf(d, CSailblogs::ID_TITLE), "Day 3");
        // The title and position come back from the settings; the body does not.
        EXPECT_EQ(DialogScript::TextOf(d, CSailblogs::ID_BODY), "");
        DialogScript::Type(d, CSailblogs::ID_BODY, "Second day");
        // SetPath without the changed event: the dialog still takes the path, now of a missing
        // file.
        dynamic_cast<wxFilePickerCtrl*>(d.FindWindow(CSailblogs::ID_PICTURE))->SetPath(wxString::FromUTF8(picture));
        DialogScript::Click(d, wxID_OK);
        // A post that cannot be queued keeps the dialog open with its typed body.
        EXPECT_TRUE(d.IsModal()) << "not queued: the dialog stays";
        EXPECT_EQ(DialogScript::TextOf(d, CSailblogs::ID_BODY), "Second day");
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    EXPECT_EQ(OpenComposer(), wxID_CANCEL);
    EXPECT_TRUE(Outbox().empty());
    auto boxes = testenv::Notices().Boxes();
    // One notice box reports the failed attachment.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Sailblogs: could not open attachment");
}

// PictureSizeText gives whole KB rounded down, so 1023 bytes give 0 and 1024 give 1. With
// resampling on, it gives the resized JPEG's size only where a resize happens: a file that is no
// picture, or the narrow picture, gives its own file size. A missing file gives 0.
TEST_F(ReportDialogs, PictureSizeInKilobytes)
{
    const std::string narrow = MakePicture(200, 150, "narrow.jpg");
    const std::string wide = MakePicture(1200, 900, "wide.jpg");
    struct Case {
        std::string picture;
        bool resample;
        std::string expected;
    } cases[] = {
        {testenv::WriteText(testenv::DataDir() + "/a.bin", std::string(1023, 'x')), false, "0"},
        {testenv::WriteText(testenv::DataDir() + "/b.bin", std::string(1024, 'x')), false, "1"},
        {testenv::WriteText(testenv::DataDir() + "/c.bin", std::string(2047, 'x')), true, "1"}, // no picture
        {narrow, true, std::to_string(fs::file_size(narrow) / 1024)},
        {wide, false, std::to_string(fs::file_size(wide) / 1024)},
        {testenv::DataDir() + "/missing.jpg", true, "0"},
    };
    const std::vector<std::string> before = TempJpegs();
    for (const Case& c : cases) {
        // A missing picture borrows wide's stamp only to have a value; the stamp is compared only
        // when the file exists.
        const auto stamp = fs::last_write_time(fs::exists(c.picture) ? c.picture : wide);
        EXPECT_EQ(CSocialMediaBase::PictureSizeText(wxString::FromUTF8(c.picture), c.resample), c.expected)
            << c.picture;
        if (fs::exists(c.picture)) {
            // Working out the size leaves the picture's write time unchanged.
            EXPECT_EQ(fs::last_write_time(c.picture), stamp) << "the picture is left as it is";
        }
        // Each call removes any temporary JPEG it made.
        EXPECT_EQ(TempJpegs(), before) << "no temporary picture is left";
    }
    // A wide picture, resampled: the size of the JPEG that is attached.
    const wxString made = ResampleImageToJpeg(wxString::FromUTF8(wide), 300, 65, 300);
    const std::string kb = std::to_string(fs::file_size(fileutil::ToUtf8(made)) / 1024);
    fs::remove(fileutil::ToUtf8(made));
    EXPECT_EQ(CSocialMediaBase::PictureSizeText(wxString::FromUTF8(wide), true), kb);
    EXPECT_EQ(TempJpegs(), before);
}

// The limit is counted in UTF-8 bytes: "a" plus 127 two-byte é is 1 + 254 = 255 bytes but only 128
// letters, and one more byte is refused.
TEST_F(ReportDialogs, WallPostHeldToTwoHundredFiftyFiveBytes)
{
    {
        CRegistry& reg = GetRegistry();
        reg.m_SocialMedia.dbEmail = "wall.77@fb.example";
        // With resampling off, the picture is attached as it is, at 100 by 80.
        reg.m_SocialMedia.bResample = false;
    }
    const std::string picture = MakePicture(100, 80, "deck.jpg");
    const std::string e = "\xC3\xA9"; // two bytes
    std::string tooLong, fits = "a";
    for (int i = 0; i < 127; ++i)
        fits += e; // 255 bytes
    tooLong = fits + "b";

    DialogScript script;
    script.On("Post to Facebook Wall", [&](wxDialog& d) {
        // The bypass box opens unticked, from the reset settings.
        EXPECT_FALSE(dynamic_cast<wxCheckBox*>(d.FindWindow(CFacebook::ID_BYPASS))->GetValue());
        DialogScript::Type(d, CFacebook::ID_TEXT, wxString::FromUTF8(tooLong));
        DialogScript::Check(d, CFacebook::ID_BYPASS, true);
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        // A refused post leaves the ticked bypass unstored and the text as it was typed.
        EXPECT_FALSE(GetRegistry().m_SocialMedia.bBypassBigMail) << "nothing is stored for a refused post";
        EXPECT_EQ(DialogScript::TextOf(d, CFacebook::ID_TEXT), wxString::FromUTF8(tooLong));
        // substr(11) drops "a" and five é (1 + 10 bytes), leaving 244 bytes; with the 9 bytes of
        // "line\ntwo\n" the text is 253 bytes and fits.
        DialogScript::Type(d, CFacebook::ID_TEXT, wxString::FromUTF8("line\ntwo\n" + fits.substr(11)));
        PickPicture(d, CFacebook::ID_PICTURE, picture);
        EXPECT_EQ(DialogScript::TextOf(d, CFacebook::ID_SIZE_LABEL),
                  wxString::Format("%d", static_cast<int>(fs::file_size(picture) >> 10)));
        DialogScript::Screenshot(d);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message("Wall post exceeded the maximum allowed length of 255 characters");
    CFacebook dlg(nullptr, wxID_ANY, "Post to Facebook Wall", wxDefaultPosition, wxSize(400, 300),
                  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    EXPECT_EQ(dlg.ShowModal(), wxID_OK);

    const std::string mail = ReadPost();
    // With the bypass ticked, the mail goes to the wall address with "+bigmail" after its local
    // part.
    EXPECT_NE(mail.find(String("wall.77+bigmail@fb.example", "to")), std::string::npos) << mail;
    // The text becomes the subject, with each line break turned into a blank.
    const std::string subject = "line two " + fits.substr(11);
    // JSON escapes the non-ASCII letters; compare through Python's reading.
    auto r = testenv::PythonCode("import json,sys\nm=json.loads(sys.argv[1])\n"
                                 "print(m['subject']==sys.argv[2], len(m['parts']), m['parts'][0]['filename'],"
                                 " m['parts'][0]['jpeg'])\n",
                                 {mail, subject});
    // The text travels only in the subject; the one part is the picture, by its file name, at 100
    // by 80.
    EXPECT_EQ(r.out, "True 1 deck.jpg [100, 80]\n");
    // A queued post stores the bypass choice.
    EXPECT_TRUE(GetRegistry().m_SocialMedia.bBypassBigMail);
}

TEST_F(ReportDialogs, WallPostThatCannotBeQueuedStaysOpen)
{
    // With no wall address the post cannot be queued.
    GetRegistry().m_SocialMedia.dbEmail.clear();
    DialogScript script;
    script.On("Post to Facebook Wall", [&](wxDialog& d) {
        DialogScript::Type(d, CFacebook::ID_TEXT, "hello");
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(DialogScript::TextOf(d, CFacebook::ID_TEXT), "hello");
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    CFacebook dlg(nullptr, wxID_ANY, "Post to Facebook Wall");
    EXPECT_EQ(dlg.ShowModal(), wxID_CANCEL);
    EXPECT_TRUE(Outbox().empty());
    ASSERT_EQ(testenv::Notices().Boxes().size(), 1u);
    // One notice names the missing address; nothing is queued and the dialog stayed open.
    EXPECT_EQ(testenv::Notices().Boxes()[0].text,
              "Undefined FB private publishing address. Please modify settings and try again");
}

// Both short-post dialogs refuse text one character over their limit and send accepted text
// trimmed of outer blanks.
TEST_F(ReportDialogs, ShortPostsAtTheirLimits)
{
    {
        CRegistry& reg = GetRegistry();
        reg.m_SocialMedia.twitterToken = "tw-token";
        reg.m_SocialMedia.twitterSecret = "tw-secret";
        reg.m_SocialMedia.linkedInToken = "li-token";
        reg.m_SocialMedia.linkedInSecret = "li-secret";
    }
    struct Case {
        const char* title;
        size_t limit;
        const char* message;
        const char* subject;
        const char* token;
    } cases[] = {
        {"Post a Tweet", 140, "Tweet exceeded the maximum allowed length of 140 characters", "Twitter",
         "token: tw-token\nsecret: tw-secret\n"},
        {"Post to LinkedIn Share and Update", 700, "Wall post exceeded the maximum allowed length of 700 characters",
         "LinkedIn", "token: li-token\nsecret: li-secret\n"},
    };
    for (const Case& c : cases) {
        ClearOutbox();
        // Blanks at the ends count against the limit but are not sent.
        const std::string fits = " " + std::string(c.limit - 2, 'x') + " ";
        DialogScript script;
        script.On(c.title, [&](wxDialog& d) {
            // limit + 1 characters, which is refused.
            DialogScript::Type(d, CShortPostDialog::ID_TEXT, wxString::FromUTF8(fits + "y"));
            DialogScript::Click(d, wxID_OK);
            EXPECT_TRUE(d.IsModal());
            // The refused text stays in the box at its full length.
            EXPECT_EQ(DialogScript::TextOf(d, CShortPostDialog::ID_TEXT).size(), c.limit + 1);
            DialogScript::Type(d, CShortPostDialog::ID_TEXT, wxString::FromUTF8(fits));
            DialogScript::Screenshot(d);
            DialogScript::Click(d, wxID_OK);
            return 0;
        });
        script.Message(c.message);
        const long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL;
        int result;
        // The case's subject picks which dialog class is built.
        if (std::string(c.subject) == "Twitter") {
            CTwitter dlg(nullptr, wxID_ANY, c.title, wxDefaultPosition, wxSize(400, 300), style);
            result = dlg.ShowModal();
        } else {
            CLinkedIn dlg(nullptr, wxID_ANY, c.title, wxDefaultPosition, wxSize(400, 300), style);
            result = dlg.ShowModal();
        }
        EXPECT_EQ(result, wxID_OK);
        // The whole mail is plain text: to the mail robot on the domain, from the gateway user,
        // with the case's subject, then the stored token and secret and the trimmed post.
        EXPECT_EQ(testenv::ReadText(OnlyMail()),
                  std::string("To: mailbot@boat.example\nFrom: skipper@pelmo.example\n"
                              "Subject: ") +
                      c.subject + "\n\n" + c.token + "post: \n" + std::string(c.limit - 2, 'x') + "\n")
            << c.title;
    }
}

// The dialog lists the users without Postmaster and preselects the one matching the gateway
// username. A 5-character password and a mismatched retype are both refused with the same message
// before 123456 typed twice is accepted.
TEST_F(ReportDialogs, ChangePasswordChecksTheNewPasswordAndNamesTheAccount)
{
    {
        DialogScript script;
        script.On("Change Password", [](wxDialog& d) {
            auto* account = dynamic_cast<wxChoice*>(d.FindWindow(CAccountRequestDialog::ID_ACCOUNT));
            // Two of the three users: Postmaster is left out.
            EXPECT_EQ(account->GetCount(), 2u) << "Postmaster is not offered";
            // "Skipper" matches the gateway's "skipper" despite the case.
            EXPECT_EQ(account->GetStringSelection(), "Skipper") << "preselected without regard to case";
            for (int id : {CAccountRequestDialog::ID_CURRENT_PASSWORD, CAccountRequestDialog::ID_NEW_PASSWORD,
                           CAccountRequestDialog::ID_RETYPE_PASSWORD})
                EXPECT_TRUE(d.FindWindow(id)->HasFlag(wxTE_PASSWORD));
            DialogScript::Type(d, CAccountRequestDialog::ID_CURRENT_PASSWORD, "skip123");
            DialogScript::Type(d, CAccountRequestDialog::ID_NEW_PASSWORD, "12345");
            DialogScript::Type(d, CAccountRequestDialog::ID_RETYPE_PASSWORD, "12345");
            DialogScript::Click(d, wxID_OK);
            EXPECT_TRUE(d.IsModal());
            DialogScript::Type(d, CAccountRequestDialog::ID_NEW_PASSWORD, "123456");
            DialogScript::Type(d, CAccountRequestDialog::ID_RETYPE_PASSWORD, "123457");
            DialogScript::Click(d, wxID_OK);
            EXPECT_TRUE(d.IsModal());
            DialogScript::Type(d, CAccountRequestDialog::ID_RETYPE_PASSWORD, "123456");
            DialogScript::Screenshot(d);
            DialogScript::Click(d, wxID_OK);
            return 0;
        });
        script.Message("New must match and have more than 6 characters.");
        script.Message("New must match and have more than 6 characters.");
        CChangePasswordDlg dlg(nullptr, wxID_ANY, "Change Password", wxDefaultPosition, wxSize(400, 300),
                               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
        EXPECT_EQ(dlg.ShowModal(), wxID_OK);
        // The chosen account and passwords are handed back in public members.
        EXPECT_EQ(dlg.m_account, "Skipper");
        EXPECT_EQ(dlg.m_currentPassword, "skip123");
        EXPECT_EQ(dlg.m_newPassword, "123456");
    }

    // Without the gateway account among the users nothing is selected, and
    // the account handed back is empty.
    GetRegistry().m_GatewayInfo.username = "nobody";
    DialogScript recover;
    recover.On("Recover Lost Password", [](wxDialog& d) {
        EXPECT_EQ(dynamic_cast<wxChoice*>(d.FindWindow(CAccountRequestDialog::ID_ACCOUNT))->GetSelection(),
                  wxNOT_FOUND);
        DialogScript::Screenshot(d);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    CRecoverLostPasswordDlg lost(nullptr, wxID_ANY, "Recover Lost Password");
    EXPECT_EQ(lost.ShowModal(), wxID_OK);
    // With no selection, OK hands back an empty account.
    EXPECT_EQ(lost.m_account, "");
}

// The dialog checks the new address and the current password; its result is then queued as the
// main window does it, through CMailBot.
TEST_F(ReportDialogs, ChangeOfAddressIsCheckedAndQueuedAsTheMainWindowDoes)
{
    DialogScript script;
    script.On("Change Email of Record on Server", [](wxDialog& d) {
        EXPECT_TRUE(d.FindWindow(CAccountRequestDialog::ID_CURRENT_PASSWORD)->HasFlag(wxTE_PASSWORD));
        // An address followed by other text is refused by the address rule.
        DialogScript::Type(d, CAccountRequestDialog::ID_NEW_ADDRESS, "ann@home.example extra");
        DialogScript::Type(d, CAccountRequestDialog::ID_CURRENT_PASSWORD, "skip123");
        DialogScript::Click(d, wxID_OK);
        DialogScript::Type(d, CAccountRequestDialog::ID_NEW_ADDRESS, "ann@home.example");
        // A valid address with no password gets the password message, and the dialog stays open.
        DialogScript::Type(d, CAccountRequestDialog::ID_CURRENT_PASSWORD, "");
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        DialogScript::Type(d, CAccountRequestDialog::ID_CURRENT_PASSWORD, "skip123");
        DialogScript::Screenshot(d);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message(accountcheck::kAddressRule);
    script.Message(accountcheck::kPasswordNeeded);
    CChangeEmailofRecordonServerDlg dlg(nullptr, wxID_ANY, "Change Email of Record on Server", wxDefaultPosition,
                                        wxSize(400, 300), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    ASSERT_EQ(dlg.ShowModal(), wxID_OK);
    // What the main window does after OK.
    CMailBot().RequestChangeEmail(dlg.m_account, dlg.m_currentPassword, dlg.m_newAddress);
    const std::string mail = ReadPost();
    EXPECT_NE(mail.find(String("mailbot@boat.example", "to")), std::string::npos) << mail;
    // The sender is the chosen account, Skipper, not the lower-case gateway name.
    EXPECT_NE(mail.find(String("Skipper@pelmo.example", "from")), std::string::npos) << mail;
    EXPECT_NE(mail.find(R"("subject": "chem )"), std::string::npos) << mail;
    // The body holds the account and the new address between blanks.
    EXPECT_NE(mail.find(" Skipper ann@home.example "), std::string::npos) << mail;
}

// Imperial units change the captions, but the report carries metric values. Feet are multiplied by
// 0.3048 (3.5 ft gives 1.0668 m, 100 ft gives 30.48 m). Inches of mercury are multiplied by
// 33.8639 (29.92 gives 1013.21, 0.06 gives 2.03183). Fahrenheit is converted to Celsius (68 F
// gives 20 C, 77 F gives 25 C).
TEST_F(ReportDialogs, WeatherInImperialUnitsGoesOutMetric)
{
    {
        CRegistry& reg = GetRegistry();
        reg.TempUnit = 1;
        reg.HeightUnit = 1;
        reg.PresUnit = 1;
        // With the fleet name and password empty, the fleet field shows the gateway username.
        reg.m_Tracking.FleetName = "";
        reg.m_Tracking.FleetPassword = "";
    }
    CPosInfo fix;
    fix.SetUTCTime(2026, 12, 10, 3, 45, 7);
    // -33.5 shows as "33 30.00 S", since half a degree is 30 minutes, and 5.25 shows as " 5 15.00
    // E".
    fix.m_latitude = -33.5;
    fix.m_longitude = 5.25;
    fix.m_speed = 6.5;
    // Course 5.4 shows as "005": whole degrees in three digits.
    fix.m_course = 5.4;

    DialogScript script;
    script.On("Weather", [](wxDialog& d) {
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_AIR_LABEL), "Air(F)");
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_SEA_LABEL), "Sea(F)");
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_WAVE_HEIGHT_LABEL), "Height(ft)");
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_SWELL_HEIGHT_LABEL), "Height(ft)");
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_PRESSURE_LABEL), "Pressure(in)");
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_TREND_LABEL), "3hr Trend(in)");
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_FLEET), "skipper");
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_POSITION), "33 30.00 S  5 15.00 E");
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_COURSE), "005");
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_SPEED), "6.5");
        // Values are typed in the box's units; swell direction is left empty.
        const std::pair<int, const char*> typed[] = {
            {CWxObsDlg::ID_WIND_DIRECTION, "270"}, {CWxObsDlg::ID_WIND_SPEED, "15"},
            {CWxObsDlg::ID_WAVE_HEIGHT, "3.5"},    {CWxObsDlg::ID_WAVE_PERIOD, "6"},
            {CWxObsDlg::ID_SWELL_HEIGHT, "100"},   {CWxObsDlg::ID_SWELL_PERIOD, "12"},
            {CWxObsDlg::ID_CLOUD_COVER, "40 50"},  {CWxObsDlg::ID_VISIBILITY, "10"},
            {CWxObsDlg::ID_PRESSURE, "29.92"},     {CWxObsDlg::ID_TREND, "0.06"},
            {CWxObsDlg::ID_AIR_TEMP, "68"},        {CWxObsDlg::ID_SEA_TEMP, "77"},
        };
        for (const auto& [id, text] : typed)
            DialogScript::Type(d, id, text);
        DialogScript::Screenshot(d, "Weather observation");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    // The fix passed in supplies the time, position, course and speed.
    CWxObsDlg dlg(nullptr, &fix, wxID_ANY, "Weather");
    EXPECT_EQ(dlg.ShowModal(), wxID_OK);
    const std::string mail = ReadPost();
    EXPECT_NE(mail.find(String("Track", "subject")), std::string::npos) << mail;
    // Swell direction left empty and a cover of two numbers: "-999".
    EXPECT_NE(mail.find(String("2026 12 10 3 45 7 skipper   -33.5 5.25 5.4 6.5 270 15 1.0668 6 -999 30.48 12 -999 "
                               "10 1013.21 2.03183 20 25",
                               "track")),
              std::string::npos)
        << mail;
}

// The unit radio box relabels only the caption, keeping the typed value, and a cancelled dialog
// stores no unit and queues nothing.
TEST_F(ReportDialogs, WeatherUnitsChangeOnlyTheCaptionsAndCancelStoresNothing)
{
    CPosInfo fix;
    fix.SetUTCTime(2026, 1, 2, 3, 4, 5);
    DialogScript script;
    script.On("Weather", [](wxDialog& d) {
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_AIR_LABEL), "Air(C)");
        DialogScript::Type(d, CWxObsDlg::ID_AIR_TEMP, "21");
        auto* temp = dynamic_cast<wxRadioBox*>(d.FindWindow(CWxObsDlg::ID_TEMP_UNIT));
        // SetSelection sends no event, so the radio event is sent by hand, as a click would send
        // it.
        temp->SetSelection(1);
        wxCommandEvent event(wxEVT_RADIOBOX, CWxObsDlg::ID_TEMP_UNIT);
        event.SetInt(1);
        event.SetEventObject(temp);
        temp->GetEventHandler()->ProcessEvent(event);
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_AIR_LABEL), "Air(F)");
        EXPECT_EQ(DialogScript::TextOf(d, CWxObsDlg::ID_AIR_TEMP), "21");
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    CWxObsDlg dlg(nullptr, &fix, wxID_ANY, "Weather");
    EXPECT_EQ(dlg.ShowModal(), wxID_CANCEL);
    // TempUnit is still the 0 from SetUp.
    EXPECT_EQ(GetRegistry().TempUnit, 0);
    EXPECT_TRUE(Outbox().empty());
}

// The after-download choice opens on the stored item and shows a notice when item 2 is chosen, and
// the path box is enabled with item 4 but not with 1 or 2. Browse fills the path from a file
// dialog. OK stores the choice and path, raises the high-priority flag and queues the request with
// fleet and dates.
TEST_F(ReportDialogs, TrackingReportStoresTheActionAndQueuesTheRequest)
{
    {
        CRegistry& reg = GetRegistry();
        reg.m_Tracking.RunTrack = 2;
        reg.m_Tracking.FleetName = "Armada";
        reg.m_Tracking.FleetPassword = "fleetpw";
    }
    // A shell script file for the file dialog to hand back as the chosen application.
    const std::string app = testenv::WriteText(testenv::Home() + "/bin/plotter", "#!/bin/sh\n");
    wxDateTime from, to;
    DialogScript script;
    script.On("Tracking", [&](wxDialog& d) {
        auto* after = dynamic_cast<wxRadioBox*>(d.FindWindow(CTrackingReportDlg::ID_AFTER_DOWNLOAD));
        // Opening on stored item 2 shows no notice; choosing item 2 later does, once.
        EXPECT_EQ(after->GetSelection(), 2) << "opens on the stored item without the notice";
        EXPECT_FALSE(DialogScript::IsEnabled(d, CTrackingReportDlg::ID_APP_PATH));
        auto select = [&](int item) {
            after->SetSelection(item);
            wxCommandEvent event(wxEVT_RADIOBOX, CTrackingReportDlg::ID_AFTER_DOWNLOAD);
            event.SetInt(item);
            event.SetEventObject(after);
            after->GetEventHandler()->ProcessEvent(event);
        };
        select(4);
        EXPECT_TRUE(DialogScript::IsEnabled(d, CTrackingReportDlg::ID_APP_PATH));
        select(2); // the notice, once
        select(1);
        // Browse opens the file dialog handled by the empty-title handler below, which returns
        // app's path.
        DialogScript::Click(d, CTrackingReportDlg::ID_BROWSE);
        EXPECT_EQ(DialogScript::TextOf(d, CTrackingReportDlg::ID_APP_PATH), wxString::FromUTF8(app));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CTrackingReportDlg::ID_APP_PATH));
        auto* fromPicker = dynamic_cast<wxDatePickerCtrl*>(d.FindWindow(CTrackingReportDlg::ID_FROM_DATE));
        auto* toPicker = dynamic_cast<wxDatePickerCtrl*>(d.FindWindow(CTrackingReportDlg::ID_TO_DATE));
        fromPicker->SetValue(wxDateTime(28, wxDateTime::Feb, 2026));
        toPicker->SetValue(wxDateTime(3, wxDateTime::Mar, 2026));
        // The pickers' values are read back to build the expected dates.
        from = fromPicker->GetValue();
        to = toPicker->GetValue();
        DialogScript::Screenshot(d, "Tracking report");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message("You must have Google Earth installed");
    // The toolkit's file dialog keeps its message out of its title.
    script.On("", [&](wxDialog& d) {
        // Any dialog with an empty title reaches this handler, so the cast checks that it is the
        // file dialog.
        auto* file = dynamic_cast<wxFileDialog*>(&d);
        EXPECT_NE(file, nullptr) << "not a file dialog";
        if (!file)
            return int(wxID_CANCEL);
        EXPECT_EQ(file->GetMessage(), "Browse For Application");
        EXPECT_EQ(file->GetWildcard(), "All files (*)|*");
        file->SetPath(wxString::FromUTF8(app));
        return int(wxID_OK);
    });
    CTrackingReportDlg dlg(nullptr, wxID_ANY, "Tracking");
    EXPECT_EQ(dlg.ShowModal(), wxID_OK);
    // The last item chosen, 1, is stored.
    EXPECT_EQ(GetRegistry().m_Tracking.RunTrack, 1);
    EXPECT_EQ(GetRegistry().m_Tracking.TrackAppPath, wxString::FromUTF8(app));
    EXPECT_TRUE(GetRegistry().hiprioritymsg) << "the report is a high-priority request";
    const std::string mail = ReadPost();
    EXPECT_NE(mail.find(String("Report", "subject")), std::string::npos) << mail;
    // Each date as the picker holds it (local midnight), written in UTC.
    const std::string dates =
        (from.Format("%Y %m %d", wxDateTime::UTC) + " " + to.Format("%Y %m %d", wxDateTime::UTC)).utf8_string();
    // The body is "Report", the fleet name, the fleet password and the two dates.
    EXPECT_NE(mail.find("\"body\": \"Report Armada fleetpw " + dates + "\""), std::string::npos) << mail;
    // Only in a zone of offset 0 do the dates read exactly as picked; at UTC+2, midnight on 28 Feb
    // local time is 22:00 on 27 Feb in UTC.
    if (wxDateTime::TimeZone(wxDateTime::Local).GetOffset() == 0) {
        EXPECT_EQ(dates, "2026 02 28 2026 03 03");
    }
}
