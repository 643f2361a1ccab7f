/*
 * Decides whether an outbox mail may be uploaded and, when it may not, files a rejection notice in
 * the sender's local mailbox. Check collects the recipients, then runs the size test and the
 * address test in that order. A failing test builds its reason and hands it to Reject, which wraps
 * the refused mail in a multipart/report, writes it to the temporary folder, copies it to a
 * mailbox and then deletes the outbox file. Settings are read afresh at each use, and m_notRemoved
 * is the only state kept between calls.
 */
#include "mailservice/outfilter.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <wx/filename.h>
#include <wx/log.h>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "mailservice/filterpage_core.h"
#include "mailservice/mailfile.h"
#include "mailservice/subaccounts.h"
#include "settings/init.h"
#include "settings/registry.h"

namespace {

// The settings the filter reads, as held in memory (copied under the
// settings lock).
struct FilterSettings {
    static CRegistry& Reg() { return GetRegistry(); }
    static wxString OutCutOffSize() { return Reg().CopyOf(Reg().m_FilterInfo.outcutoffsize); }
    static bool AllowPlusBigmail() { return Reg().CopyOf(Reg().allowplusbigmailonsend); }
    static bool UseWhitelist() { return Reg().CopyOf(Reg().usewhitelistonsend); }
    static wxString UserName() { return Reg().CopyOf(Reg().m_GatewayInfo.username); }
    static wxString Domain() { return Reg().CopyOf(Reg().domain); }
    static wxString AppName() { return Reg().CopyOf(Reg().m_Agent.AppName); }
};

const char LF[] = "\n";

using textutil::Lower;

// The boundary of the refused mail's last Content-Type header (the header
// name in any letter case), taken from its continuation lines: the text
// between the double quotes, or an unquoted value up to ";" or white space.
// Empty when there is none.
std::string FindBoundary(const std::vector<std::string>& lines)
{
    std::string boundary;
    // Every line holding "content-type:" in any letter case, anywhere in the line, starts a scan
    // of the continuation lines after it. Boundaries of nested parts are therefore found too, and
    // the last one found wins.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (Lower(lines[i]).find("content-type:") == std::string::npos)
            continue;
        for (size_t j = i + 1; j < lines.size() && !lines[j].empty() && (lines[j][0] == ' ' || lines[j][0] == '\t');
             ++j) {
            const std::string& line = lines[j];
            const size_t at = Lower(line).find("boundary=");
            if (at == std::string::npos)
                continue;
            // 9 is the length of "boundary=". Example: both `boundary="abc"; x` and `boundary=abc;
            // x` yield abc. An unclosed quote takes the rest of the line.
            size_t start = at + 9;
            size_t end;
            if (start < line.size() && line[start] == '"') {
                ++start;
                end = line.find('"', start);
                if (end == std::string::npos)
                    end = line.size();
            } else {
                end = start;
                while (end < line.size() && line[end] != ';' && line[end] != ' ' && line[end] != '\t')
                    ++end;
            }
            boundary = line.substr(start, end - start);
            i = j;
        }
    }
    return boundary;
}

} // namespace

bool COutFilter::Check(const wxString& path)
{
    m_notRemoved.clear();
    // Without a Forward-Path header, the To and Cc values are joined with a comma, so that one
    // string serves both tests.
    std::string recipients = GetHeader("Forward-Path: ", path);
    if (recipients.empty())
        recipients = GetTo(path) + "," + GetCc(path);
    // The size test goes first, so a mail refused for its size is never tested against the
    // whitelist.
    if (!CheckSize(recipients, path))
        return false;
    return CheckAddress(recipients, path);
}

bool COutFilter::CheckSize(const std::string& recipients, const wxString& path)
{
    // A length that cannot be read counts as 0: the upload itself reports
    // a file that cannot be read.
    std::error_code ec;
    const std::uintmax_t length = std::filesystem::file_size(fileutil::ToUtf8(path), ec);
    const long long size = ec ? 0 : static_cast<long long>(length);

    const wxString limitText = FilterSettings::OutCutOffSize();
    const long long kb = textutil::LeadingInteger(limitText);
    long long limit = 0;
    // Kilobytes are turned into bytes, and an overflow saturates. With "500" the limit is 512000,
    // so a 600 KB mail (614400 bytes) is refused. A limit of 0 or below refuses every mail unless
    // the escape applies.
    if (__builtin_mul_overflow(kb, 1024LL, &limit))
        limit = kb < 0 ? LLONG_MIN : LLONG_MAX;
    if (size < limit)
        return true;
    const bool allowBigmail = FilterSettings::AllowPlusBigmail();
    // The escape is looked for only as text anywhere in the recipients string, so one such
    // recipient lets the whole mail through.
    if (allowBigmail && recipients.find("+bigmail@") != std::string::npos)
        return true;

    std::string reason;
    reason += LF;
    reason += LF;
    reason += "The following message has been rejected by the server because it exceeds the "
              "maximum allowed size limit for outgoing e-mail.";
    reason += LF;
    reason += LF;
    reason += "Your current filter cutoff size is set to " + fileutil::ToUtf8(limitText) + " Kb and your e-mail is " +
        std::to_string(size / 1024) + " Kb";
    reason += LF;
    if (allowBigmail) {
        reason += "You have two options should you want to send this e-mail";
        reason += LF;
        reason += "a) Change the out going filter cutoff size using the Filter->Configure in the " +
            fileutil::ToUtf8(FilterSettings::AppName()) + " menu and then resend the original e-mail.";
        reason += LF;
        reason += "or";
        reason += LF;
        reason += "b) readdress and send the original e-mail appending '+bigmail' to the user "
                  "name portion of the email address";
        reason += LF;
        reason += "e.g. jsmith+bigmail@example.com.";
    } else {
        reason += "Contact your system administrator for further instruction.";
        reason += LF;
    }
    return Reject(path, reason);
}

bool COutFilter::CheckAddress(const std::string& recipients, const wxString& path)
{
    if (!FilterSettings::UseWhitelist())
        return true;
    std::string reason;
    reason += LF;
    reason += LF;
    reason += "The following message has been rejected by the server because it violates e-mail "
              "addressing rules configured in the program settings.";
    reason += LF;
    reason += LF;
    const CFilterPageCore whitelist;
    // All recipients go in as one string; a single match lets the whole mail through.
    if (whitelist.MatchesWhitelist(recipients))
        return true;
    return Reject(path, reason);
}

wxString COutFilter::NoticeMailbox(const std::string& from)
{
    const wxString account = FilterSettings::UserName();
    wxString name = account;
    const std::string line = "From: " + from;
    const size_t at = line.find('@');
    if (at != std::string::npos) {
        const std::string before = line.substr(0, at);
        size_t cut = before.rfind('<');
        if (cut == std::string::npos)
            cut = before.rfind(' ');
        name = fileutil::FromUtf8(before.substr(cut + 1));
    }
    CSubAccounts subAccounts;
    subAccounts.Load();
    // Without an '@' in the sender, the gateway account itself goes through these checks.
    if (subAccounts.Exists(name) || IsMailUser(name))
        return name;
    const wxString alias = GetMailAlias(name);
    if (!alias.empty())
        return alias;
    return account;
}

bool COutFilter::Reject(const wxString& path, std::string& reason)
{
    CInit init;
    const wxString tmpDir = init.GetTmpDir();
    // The notice keeps its name in the mailbox, where a mail program knows
    // it by that name: a seed of its own, so that no notice of a later run
    // of the program takes the name of an earlier one.
    const wxString noticeName = MakeMailFileName(tmpDir, FreshMailSeed());

    const std::string date = GetDate(path);
    const std::string from = GetFrom(path);
    const std::string to = GetTo(path);
    const std::string subject = GetSubject(path);
    std::string mimeVersion = GetHeader("MIME-Version: ", path);
    if (mimeVersion.empty())
        mimeVersion = "1.0";

    reason += LF;
    reason += LF;
    reason += "See attachment for original e-mail content. Please refer to the help file for details.";
    reason += LF;
    reason += LF;
    reason += LF;
    reason += "------ Original Message Header ------";
    reason += LF;
    reason += LF;

    const std::optional<std::string> original = fileutil::ReadFile(fileutil::ToUtf8(path));
    if (!original) {
        // Returning false here leaves the outbox file untouched, so the next send phase tests it
        // again.
        wxLogWarning("Could not read the refused mail %s; it stays in the outbox.", path);
        return false;
    }
    const std::vector<std::string> lines = textutil::SplitLines(*original);
    // The suffix keeps the report's boundary different from the refused mail's own, which appears
    // inside the attached part. When no boundary is found, the suffix alone is used.
    const std::string boundary = FindBoundary(lines) + "=_Pelmo-Wireless-Gateway";

    std::string n;
    auto add = [&n](const std::string& line) {
        n += line;
        n += LF;
    };
    add("Date: " + date);
    add("From: " + from);
    // The notice is addressed back to the sender; the original To line appears in the notification
    // part below.
    add("To: " + from);
    add("Subject: Rejected - " + subject);
    add("Message-ID: <" + fileutil::ToUtf8(wxFileName(noticeName).GetName()) + "@" +
        fileutil::ToUtf8(FilterSettings::Domain()) + ">");
    // Always a MIME mail, also when the refused one declared no type:
    // without these lines mail programs show the raw parts.
    add("MIME-Version: " + mimeVersion);
    add("Content-Type: multipart/report; report-type=delivery-status;");
    add("\tboundary=\"" + boundary + "\"");
    add("");
    add("This is a MIME-encapsulated message.");
    add("");
    add("");
    add("--" + boundary);
    add("Content-Description: Notification");
    add("Content-Type: text/plain");
    add("");
    add(reason);
    add("Date: " + date);
    add("To: " + to);
    add("Subject: " + subject);
    add("");
    add("--" + boundary);
    add("Content-Description: Undelivered Message");
    add("Content-Type: message/rfc822");
    add("");
    // The lines are split out of the file and each is re-ended by add with a single LF.
    for (const std::string& line : lines)
        add(line);
    add("");
    add("--" + boundary + "--");
    add("");

    bool first = true;
    // The generator offers the name chosen above on the first call and a fresh one on each further
    // call.
    const std::optional<wxString> notice = WriteMailFileExclusive(
        [&] {
            if (first) {
                first = false;
                return noticeName;
            }
            return MakeMailFileName(tmpDir, FreshMailSeed());
        },
        n);
    if (!notice) {
        wxLogWarning("Could not write the rejection notice for %s; the mail stays in the outbox.", path);
        return false;
    }
    const wxString mailbox = NoticeMailbox(from);
    // The temporary notice is removed whether or not the copy worked. On failure the outbox file
    // stays, and a later phase builds a new notice.
    const bool delivered = CopyToMailbox(mailbox, *notice);
    std::error_code ec;
    std::filesystem::remove(fileutil::ToUtf8(*notice), ec);
    if (!delivered) {
        wxLogWarning("Could not deliver the rejection notice for %s to the mailbox of %s; the "
                     "mail stays in the outbox.",
                     path, mailbox);
        return false;
    }
    // A file that is already gone gives false without an error and is not recorded; only a real
    // failure is kept for NotRemoved.
    if (!std::filesystem::remove(fileutil::ToUtf8(path), ec) && ec)
        m_notRemoved = ec.message();
    return false;
}
