// Requests to the provider's mail robot: each one is a short mail written
// into the outbox, addressed to the robot's mailbox, that leaves with the
// next upload.
#include "mailrobot/mailbot.h"

#include <cctype>
#include <cstdio>

#include "base/fileutil.h"
#include "mailrobot/posinfo.h"
#include "mailservice/subaccounts.h"
#include "platform/deployment.h"
#include "platform/notifier.h"
#include "settings/registry.h"
#include "settings/scrambler.h"

namespace {

// The settings the requests read, as held in memory (copied under the
// settings lock).
struct RobotSettings {
    static wxString UserName() { return Reg().CopyOf(Reg().m_GatewayInfo.username); }
    static wxString Domain() { return Reg().CopyOf(Reg().domain); }
    static wxString Dealer() { return Reg().CopyOf(Reg().m_Agent.Tier1Dealer); }
    static wxString StoredFleetName() { return Reg().CopyOf(Reg().m_Tracking.FleetName); }
    static wxString StoredFleetPassword() { return Reg().CopyOf(Reg().m_Tracking.FleetPassword); }
    static CRegistry& Reg() { return GetRegistry(); }
};


// The robot's mailbox name carries no "@", so BuildHeader always completes it with the domain of
// the settings, giving "mailbot@<domain>", or "mailbot+bigmail@<domain>" when bigmail is set.
const char kRobot[] = "mailbot";

} // namespace

CMailBot::CMailBot() = default;

// Each call replaces m_header whole, so a request's text must be built right after its own
// BuildHeader call.
void CMailBot::BuildHeader(const wxString& user, bool bigmail, const wxString& mailbox)
{
    std::string address = fileutil::ToUtf8(mailbox);
    if (address.find('@') == std::string::npos) {
        if (bigmail)
            address += "+bigmail";
        address += "@" + fileutil::ToUtf8(RobotSettings::Domain());
    } else if (bigmail) {
        // Every "@" gets the marker, not just the last: "a@b" with bigmail becomes "a+bigmail@b".
        std::string marked;
        for (char c : address) {
            if (c == '@')
                marked += "+bigmail@";
            else
                marked += c;
        }
        address = marked;
    }
    // The header ends without a line break, so each request text goes on with "\nSubject: ...".
    m_header = "To: " + address + "\nFrom: " + fileutil::ToUtf8(user) + "@" + deploy::kMakerDomain;
}

bool CMailBot::RefusedOnDefaults()
{
    // An empty refusal text means the settings file was read normally.
    const wxString refusal = GetRegistry().LoadRefusal();
    if (refusal.empty())
        return false;
    GetNotifier().Message(wxString::Format("The request was not queued: %s. Start the program again once the file "
                                           "can be read.",
                                           refusal),
                          "Message");
    return true;
}

bool CMailBot::WriteRequest(const std::string& text, int priority)
{
    // The check comes before the outbox writer is called, so a refused request leaves no file
    // behind.
    if (RefusedOnDefaults())
        return false;
    return m_init.CreateMailFile(text, priority);
}

wxString CMailBot::SmsNetworkCode(long smsSatType)
{
    switch (smsSatType) {
    case 1: return "IR";
    case 2: return "IS";
    default: return "GB";
    }
}

void CMailBot::RequestSms(const wxString& user, bool on, const wxString& phone, const wxString& network)
{
    BuildHeader(user, false, kRobot);
    // Switching on sends "user:network%phone", for example "boat:IR%12345" for user "boat",
    // network "IR" and phone "12345"; switching off sends the word "off" and ignores phone and
    // network.
    const std::string setting = on ? fileutil::ToUtf8(user) + ":" + fileutil::ToUtf8(network) + "%" + fileutil::ToUtf8(phone) : "off";
    WriteRequest(m_header + "\nSubject: SMS\n\nsms " + setting + "\n", 0);
}

void CMailBot::RequestSize(const wxString& user, const wxString& sizeKb)
{
    BuildHeader(user, false, kRobot);
    const std::string size = fileutil::ToUtf8(sizeKb);
    WriteRequest(m_header + "\nSubject: size " + size + "\n\nsize " + size + "\n", 0);
}

std::string CMailBot::ChemPassword(const std::string& password)
{
    std::string out;
    // The scrambled bytes are walked one at a time; each blank byte becomes six "@" characters, so
    // scrambled "a b" is carried as "a@@@@@@b".
    for (char c : ScramblePassword(password)) {
        if (c == ' ')
            out += "@@@@@@";
        else
            out += c;
    }
    return out;
}

bool CMailBot::RequestChangeEmail(const wxString& account, const wxString& password, const wxString& newAddress)
{
    const std::string scrambled = ChemPassword(fileutil::ToUtf8(password));
    // The password travels inside the subject line: a byte that ends or
    // cuts that line would break the request.
    if (scrambled.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) {
        GetNotifier().Message("This password cannot be sent to the server. "
                              "Please change the password and try again.",
                              "Message");
        return false;
    }
    BuildHeader(account, false, kRobot);
    // The whole request lives in the subject line and the mail has no body: dealer, account, new
    // address and scrambled password, each separated by a single blank, with the password last.
    WriteRequest(m_header + "\nSubject: chem " + fileutil::ToUtf8(RobotSettings::Dealer()) + " " + fileutil::ToUtf8(account) + " " +
                     fileutil::ToUtf8(newAddress) + " " + scrambled + "\n",
                 0);
    return true;
}

void CMailBot::RequestMove(const wxString& user, const wxString& sizeKb)
{
    BuildHeader(user, false, kRobot);
    const std::string size = fileutil::ToUtf8(sizeKb);
    // Move and the purge requests are written with priority 1; sms, size and chem use 0.
    WriteRequest(m_header + "\nSubject: move " + size + "\n\nmove " + size + "\n", 1);
}

bool CMailBot::PurgeInbox(const wxString& user)
{
    BuildHeader(user, false, kRobot);
    return WriteRequest(m_header + "\nSubject: purge inbox\n\npurge inbox\n", 1);
}

// The local list forgets entries only once the request that makes them
// obsolete is in the outbox.
bool CMailBot::PurgeBigMail(const wxString& user)
{
    BuildHeader(user, false, kRobot);
    // The local list is changed only after the request file exists, so a failed write leaves the
    // list as it was.
    if (!WriteRequest(m_header + "\nSubject: purge bigmail\n\npurge bigmail\n", 1))
        return false;
    // The lambda captures `user` by reference; ChangeStoredList runs it at once while the lock is
    // held, between its load and its save.
    ChangeStoredList([&] { DropUserEntries(user); });
    return true;
}

bool CMailBot::PurgeLarger(const wxString& user, const wxString& sizeKb)
{
    BuildHeader(user, false, kRobot);
    const std::string size = fileutil::ToUtf8(sizeKb);
    if (!WriteRequest(m_header + "\nSubject: purge " + size + "\n\npurge " + size + "\n", 1))
        return false;
    ChangeStoredList([&] { DropUserEntriesLarger(user, sizeKb); });
    return true;
}

bool CMailBot::RequestSync(const wxString& user)
{
    BuildHeader(user, false, kRobot);
    if (!WriteRequest(m_header + "\nSubject: sync\n\nsync\n", 1))
        return false;
    ChangeStoredList([&] { DropUserEntries(user); });
    return true;
}

bool CMailBot::IsBigMailId(const wxString& id)
{
    // The length limit is checked first, so an overlong text is rejected before any character is
    // looked at.
    if (id.length() > kMaxBigMailId)
        return false;
    // Only ASCII letters and digits pass. Non-ASCII characters are rejected before isalnum sees
    // them, and the unsigned char cast keeps its argument in range.
    auto alnum = [](wxUniChar c) { return c.IsAscii() && std::isalnum(static_cast<unsigned char>(c.GetValue())); };
    auto digit = [](wxUniChar c) { return c >= '0' && c <= '9'; };
    // The prefix, then "-" and the number the list sorts by, then "-" and
    // the rest.
    size_t i = 0;
    // For example, "AB1-42-x9" passes; "AB-42-x9" fails here because "-" is not a letter or digit.
    for (; i < 3; ++i)
        if (i >= id.length() || !alnum(id[i]))
            return false;
    if (i >= id.length() || id[i++] != '-')
        return false;
    const size_t number = i;
    while (i < id.length() && digit(id[i]))
        ++i;
    // If i still equals number, no digit followed the first "-", so "AB1--x9" fails here.
    if (i == number || i >= id.length() || id[i++] != '-')
        return false;
    const size_t rest = i;
    while (i < id.length() && alnum(id[i]))
        ++i;
    // The final part must not be empty and must reach the end of the text, so "AB1-42-" and
    // "AB1-42-x9!" both fail.
    return i > rest && i == id.length();
}

wxString CMailBot::RequestAccount(const wxString& recipient)
{
    // An empty recipient skips both lookups and falls through to the owner's account.
    if (!recipient.empty()) {
        CInit init;
        // Users are searched before crew keys; the first case-insensitive match is returned in the
        // spelling its own list uses.
        for (const wxString& user : init.GetUserList())
            if (user.IsSameAs(recipient, false))
                return user;
        // A crew member's mailbox ("user+crew") is the user's too.
        CSubAccounts crew;
        crew.Load();
        // Only sub-accounts that have a password are considered, so a crew key without a password
        // falls through to the owner's account.
        for (const wxString& key : crew.KeysWithPassword())
            if (key.IsSameAs(recipient, false))
                return key;
    }
    return RobotSettings::UserName();
}

namespace {

// No request about a large message whose id is not one: its words would
// be the notice's sender's, not the server's.
bool RefuseMessageId()
{
    GetNotifier().Message("No request was written for a large message whose id is not one the server gives "
                          "(a notice from someone else). Drop it from the list.",
                          "Message");
    // It returns false so that RequestDelete and RequestRetrieve can return its result directly.
    return false;
}

} // namespace

bool CMailBot::RequestDelete(const wxString& user, const wxString& id)
{
    if (!IsBigMailId(id))
        return RefuseMessageId();
    // The From address uses the resolved account rather than the raw recipient, which may name
    // someone unknown on this computer.
    BuildHeader(RequestAccount(user), false, kRobot);
    // The id alone is the subject and the body holds just the command word; retrieve uses priority
    // 1 where delete uses 0.
    return WriteRequest(m_header + "\nSubject: " + fileutil::ToUtf8(id) + "\n\ndelete\n", 0);
}

bool CMailBot::RequestRetrieve(const wxString& user, const wxString& id)
{
    if (!IsBigMailId(id))
        return RefuseMessageId();
    BuildHeader(RequestAccount(user), false, kRobot);
    return WriteRequest(m_header + "\nSubject: " + fileutil::ToUtf8(id) + "\n\nretrieve\n", 1);
}

bool CMailBot::RequestDeleteSelected(const CMapStringToString& selection, CMapStringToString* written)
{
    bool all = true;
    // The map is walked in id order. A failed pair does not stop the loop, so every pair gets its
    // request and `all` only records that some failed.
    for (const auto& [id, user] : selection) {
        const bool ok = RequestDelete(user, id);
        if (ok && written)
            (*written)[id] = user;
        all = all && ok;
    }
    return all;
}

bool CMailBot::RequestRetrieveSelected(const CMapStringToString& selection, CMapStringToString* written)
{
    bool all = true;
    for (const auto& [id, user] : selection) {
        const bool ok = RequestRetrieve(user, id);
        if (ok && written)
            (*written)[id] = user;
        all = all && ok;
    }
    return all;
}

bool CMailBot::RequestRestore()
{
    BuildHeader(RobotSettings::UserName(), false, kRobot);
    if (!WriteRequest(m_header + "\nSubject: restore\n\nrestore\n", 1))
        return false;
    // The robot's answer is the one snapshot it may import.
    NoteAsked(snapshotrequests::Request::kRestore);
    return true;
}

std::string CMailBot::FormatTrackLine(const CPosInfo& pos)
{
    // Tm months are counted from 0, hence the "+ 1" in both formatting calls.
    const wxDateTime::Tm t = pos.m_time.GetTm(wxDateTime::UTC);
    const std::string user = fileutil::ToUtf8(RobotSettings::UserName());
    const std::string fleet = fileutil::ToUtf8(RobotSettings::StoredFleetName());
    const std::string password = fileutil::ToUtf8(RobotSettings::StoredFleetPassword());
    // The first call, with a null buffer and size 0, only measures the length; a negative result,
    // meaning a formatting error, leaves the line empty.
    const int n = std::snprintf(nullptr, 0, "%d %d %d %d %d %d %s %s %s %g %g %g %g", t.year, t.mon + 1, t.mday, t.hour,
                                t.min, t.sec, user.c_str(), fleet.c_str(), password.c_str(), pos.m_latitude,
                                pos.m_longitude, pos.m_course, pos.m_speed);
    std::string line(n > 0 ? n : 0, '\0');
    if (n > 0)
        std::snprintf(line.data(), line.size() + 1, "%d %d %d %d %d %d %s %s %s %g %g %g %g", t.year, t.mon + 1, t.mday,
                      t.hour, t.min, t.sec, user.c_str(), fleet.c_str(), password.c_str(), pos.m_latitude,
                      pos.m_longitude, pos.m_course, pos.m_speed);
    return line;
}

std::string CMailBot::ScrambledHex(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Each scrambled byte becomes two lower-case hex digits followed by ":", so bytes 0x0a 0xff
    // give "0a:ff:", which is then trimmed.
    for (unsigned char c : ScramblePassword(text)) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0f];
        hex += ':';
    }
    // The trailing ":" is dropped; an empty text gives just "Kcart ".
    if (!hex.empty())
        hex.pop_back();
    return "Kcart " + hex;
}

void CMailBot::SendTrack(const CPosInfo& pos, const std::array<wxString, 13>& weather)
{
    std::string text = FormatTrackLine(pos);
    // Each value is one blank-separated field of the line: an empty one, or
    // one holding a blank, goes out as "no value".
    for (const wxString& value : weather)
        text += " " + (value.empty() || value.Find(' ') != wxNOT_FOUND ? std::string("-999") : fileutil::ToUtf8(value));
    // The header is built after the line is formatted, so it is the last header built before the
    // write.
    BuildHeader(RobotSettings::UserName(), false, kRobot);
    WriteRequest(m_header + "\nSubject: Track\n\n" + ScrambledHex(text) + "\n", 0);
}

void CMailBot::SendPositionTrack(const CPosInfo& pos)
{
    BuildHeader(RobotSettings::UserName(), false, kRobot);
    WriteRequest(m_header + "\nSubject: Track\n\n" + ScrambledHex(FormatTrackLine(pos)) + "\n", 0);
}

void CMailBot::RequestReport(const wxDateTime& first, const wxDateTime& last)
{
    BuildHeader(RobotSettings::UserName(), false, kRobot);
    // Both days are formatted in UTC as "year month day" separated by blanks, with a two-digit
    // month and day.
    const std::string from = fileutil::ToUtf8(first.Format("%Y %m %d", wxDateTime::UTC));
    const std::string to = fileutil::ToUtf8(last.Format("%Y %m %d", wxDateTime::UTC));
    // The fleet name and password come from the registry's own getters, not from the stored copies
    // that the track line uses.
    WriteRequest(m_header + "\nSubject: Report\n\nReport " + fileutil::ToUtf8(GetRegistry().GetFleetName()) + " " +
                     fileutil::ToUtf8(GetRegistry().GetFleetPassword()) + " " + from + " " + to + "\n",
                 1);
}
