// Posts by mail: a wall post with an optional picture to the user's
// publishing address, a blog post with an optional picture, and short
// posts that the mail robot forwards with the user's stored tokens.
#include "mailrobot/mailbot.h"

#include <filesystem>
#include <mutex>
#include <wx/filename.h>

#include "base/fileutil.h"
#include "mailrobot/imageresampler.h"
#include "mailservice/mime.h"
#include "platform/notifier.h"
#include "settings/registry.h"

namespace {


std::mutex g_resamplerMutex;
ImageResampler g_resampler;

const char kPreamble[] = "\n\nThis is a multi-part message in MIME format.\n\n";

struct PostSettings {
    wxString user;
    t_SocialMedia social;
    t_Sailblogs blog;
};

PostSettings ReadPostSettings()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return PostSettings{reg.m_GatewayInfo.username, reg.m_SocialMedia, reg.m_Sailblogs};
}

// Appends the picture's attachment part when a picture is named, shrunk
// first when the settings ask for it. Throws the encoder's error code; a
// named picture that is not there cannot be opened (-1), so the post is not
// sent without the picture the user chose.
void AppendPicture(CMailBot& bot, const CMIME& mime, const t_SocialMedia& social, const wxString& picture,
                   std::string& text)
{
    if (picture.empty())
        return;
    if (!wxFileName::FileExists(picture))
        throw -1;
    wxString attached = picture;
    if (social.bResample)
        attached = bot.ResampleImage(picture, social.ImageWidth, social.ImageQuality, social.ImageMax);
    struct RemoveMadeFile {
        wxString made;
        ~RemoveMadeFile()
        {
            if (!made.empty()) {
                std::error_code ec;
                std::filesystem::remove(fileutil::ToUtf8(made), ec);
            }
        }
    } cleanup{social.bResample && attached != picture ? attached : wxString()};
    text += mime.GetAttachmentHeader(fileutil::ToUtf8(wxFileName(attached).GetFullName()));
    text += mime.EncodeFile(fileutil::ToUtf8(attached));
}

} // namespace

void SetImageResampler(ImageResampler resampler)
{
    std::lock_guard<std::mutex> lock(g_resamplerMutex);
    g_resampler = std::move(resampler);
}

ImageResampler GetImageResampler()
{
    std::lock_guard<std::mutex> lock(g_resamplerMutex);
    return g_resampler;
}

wxString CMailBot::ResampleImage(const wxString& picture, int width, int quality, int maxKB)
{
    ImageResampler resampler = GetImageResampler();
    return resampler ? resampler(picture, width, quality, maxKB) : picture;
}

bool CMailBot::PostToFacebook(const wxString& text, const wxString& picture)
{
    const PostSettings s = ReadPostSettings();
    if (s.social.dbEmail.empty()) {
        GetNotifier().Message("Undefined FB private publishing address. Please modify settings and try again",
                              "Message");
        return false;
    }
    BuildHeader(s.user, s.social.bBypassBigMail, s.social.dbEmail);
    std::string subject = fileutil::ToUtf8(text);
    for (char& c : subject) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    CMIME mime;
    std::string mail = m_header + "\n";
    mail += FormatDateHeader();
    mail += "Subject: " + subject + "\n";
    mail += mime.GetMimeHeader();
    mail += kPreamble;
    try {
        AppendPicture(*this, mime, s.social, picture, mail);
    } catch (int code) {
        GetNotifier().Message(code == -1 ? "Facebook: could not open attachment"
                                         : "Facebook: out of memory could not send post",
                              "Message");
        return false;
    }
    mail += mime.GetEndBoundary();
    return WriteRequest(mail, 0);
}

bool CMailBot::PostToSailblogs(const wxString& text, const wxString& picture)
{
    const PostSettings s = ReadPostSettings();
    BuildHeader(s.user, s.social.bBypassBigMail, s.blog.bPro ? wxString("mailbot") : s.blog.RemoteEmail);
    CMIME mime;
    std::string mail = m_header + "\n";
    mail += "Subject: " + (s.blog.bPro ? std::string("Sailblogs") : fileutil::ToUtf8(s.blog.Secret)) + "\n";
    mail += mime.GetMimeHeader();
    mail += kPreamble;
    mail += mime.GetTextPartHeader();
    mail += fileutil::ToUtf8(text);
    // The next delimiter begins a line of its own, and the line break before
    // it belongs to the delimiter: the text keeps all its own line ends.
    mail += '\n';
    try {
        AppendPicture(*this, mime, s.social, picture, mail);
    } catch (int code) {
        GetNotifier().Message(code == -1 ? "Sailblogs: could not open attachment"
                                         : "Sailblogs: out of memory could not send post",
                              "Message");
        return false;
    }
    mail += mime.GetEndBoundary();
    return WriteRequest(mail, 0);
}

void CMailBot::PostToTwitter(const wxString& text)
{
    const PostSettings s = ReadPostSettings();
    SendSocialTokens("Twitter", s.social.twitterToken, s.social.twitterSecret, text);
}

void CMailBot::PostToLinkedIn(const wxString& text)
{
    const PostSettings s = ReadPostSettings();
    SendSocialTokens("LinkedIn", s.social.linkedInToken, s.social.linkedInSecret, text);
}

void CMailBot::SendSocialTokens(const wxString& network, const wxString& token, const wxString& secret,
                                const wxString& text)
{
    const PostSettings s = ReadPostSettings();
    BuildHeader(s.user, false, "mailbot");
    std::string post = fileutil::ToUtf8(text);
    const char* blanks = " \t\r\n";
    const size_t first = post.find_first_not_of(blanks);
    post = first == std::string::npos ? std::string() : post.substr(first, post.find_last_not_of(blanks) - first + 1);
    std::string mail = m_header + "\nSubject: " + fileutil::ToUtf8(network) + "\n\n";
    mail += "token: " + fileutil::ToUtf8(token) + "\n";
    mail += "secret: " + fileutil::ToUtf8(secret) + "\n";
    mail += "post: \n" + post;
    WriteRequest(mail, 0);
}
