/*
 * Keeps the sub-accounts of users as a map from a lower-cased "primary+sub" key to its password,
 * loaded whole from an archive file in the data folder and written back whole by Save. An entry
 * with an empty password counts as absent for Add, Exists, GetPassword and KeysWithPassword.
 * Remove and RemoveAll only queue mailbox folders; those folders are deleted after the next
 * successful Save, and never outside the data folder or through a link. The file also writes
 * generated messages straight into a sub-account's mailbox as mail files, and imports sub-accounts
 * from a comma-separated text file.
 */
#include "mailservice/subaccounts.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/archive.h"
#include "base/fileutil.h"
#include "base/textutil.h"
#include "mailservice/mailconfig.h"
#include "mailservice/mailfile.h"
#include "platform/appcontext.h"
#include "settings/init.h"

namespace {

// Shared by every instance and thread; each mail name made by NewMailFileName takes the next
// value, so two names made in the same second still differ.
std::atomic<uint32_t> g_storeMailCounter{0};

std::string ToBytes(const wxString& s) { return fileutil::ToUtf8(s); }

// A line of a text file as a name or password: UTF-8, or Latin-1 when it
// is not valid UTF-8.
wxString FromBytes(const std::string& s)
{
    if (s.empty())
        return {};
    wxString out = wxString::FromUTF8(s.data(), s.size());
    // FromUTF8 gives an empty string for invalid UTF-8, and s is not empty here, so an empty
    // result means the bytes are not UTF-8 and they are read again as Latin-1.
    if (out.empty())
        out = wxString(s.data(), wxConvISO8859_1, s.size());
    return out;
}

void EraseChar(std::string& s, char c) { std::erase(s, c); }

// "Date: " value: the time in UTC, C-locale names, the zone written -0000.
std::string MailDate()
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = ::time(nullptr);
    struct tm t {};
    ::gmtime_r(&now, &t);
    char buf[64];
    // The % 7 and % 12 keep the indexes inside the name tables; t starts zero-filled, so the call
    // stays within the tables even if gmtime_r filled nothing.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d -0000", days[t.tm_wday % 7], t.tm_mday,
                  months[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// Deletes the entry `name` of the folder `parent` with everything below it,
// never following a symbolic link (a link is removed, not what it points
// to). Goes on past entries that cannot be deleted.
void DeleteTreeAt(int parent, const std::string& name)
{
    // O_NOFOLLOW makes the open fail on a link and O_DIRECTORY makes it fail on a plain file;
    // either one is then unlinked as a non-folder.
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name.c_str(), 0); // a file or a link
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // The names are gathered first and deleted afterwards, so the directory stream is not read
    // while its entries are being removed.
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(std::move(n));
    }
    // Each child is reached through this folder's descriptor rather than a path, so the walk stays
    // inside the tree that was opened.
    for (const std::string& n : names)
        DeleteTreeAt(::dirfd(dir), n);
    ::closedir(dir);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Deletes the folder `path` inside `root`, opening each level below the
// root without following links; a link anywhere on the way stops it.
void DeleteFolderInside(const std::string& root, const std::string& path)
{
    namespace fs = std::filesystem;
    if (!fileutil::IsInside(root, path))
        return;
    // Example: root "/data" and path "/data/mail/box/" give the parts {"mail", "box"}; the empty
    // part left by the trailing separator and any "." part are dropped.
    const fs::path rel =
        fs::absolute(path).lexically_normal().lexically_relative(fs::absolute(root).lexically_normal());
    std::vector<std::string> parts;
    for (const fs::path& part : rel)
        if (!part.empty() && part != ".")
            parts.push_back(part.string());
    // A path equal to the root gives no parts, so the root itself is never deleted.
    if (parts.empty())
        return;
    // The root is opened as given, but each level below it is opened with O_NOFOLLOW; a link on
    // the way makes next negative and ends the walk. With {"mail", "box"}, fd ends on "mail" and
    // "box" is the entry deleted.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return;
    struct stat st {};
    // The last part is examined without following links: only a real folder is deleted, and a file
    // or link of that name stays.
    if (::fstatat(fd, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        DeleteTreeAt(fd, parts.back());
    ::close(fd);
}

std::string DataDirBytes()
{
    AppContext* context = FindAppContext();
    // Empty when there is no application context; DeletePendingFolders then deletes nothing.
    return context ? ToBytes(context->DataDir()) : std::string();
}

} // namespace

CSubAccounts::CSubAccounts() = default;
CSubAccounts::~CSubAccounts() = default;

wxString CSubAccounts::DataFilePath() { return GetAppContext().DataDir() + "/xsubacc.dat"; }

wxString CSubAccounts::MakeKey(const wxString& primary, const wxString& sub)
{
    // Example: "Primary" and "Sub" give the key "primary+sub"; every lookup by key expects this
    // lower-case form.
    return textutil::Lower(primary + "+" + sub);
}

bool CSubAccounts::IsValidName(const wxString& name) { return IsMailboxName(name); }

bool CSubAccounts::Load(wxString* unreadable, bool* found)
{
    // The map is cleared first; after a break in the file, the pairs read before it stay in the
    // map while the result is false.
    m_map.clear();
    bool ok = false;
    const bool read = LoadArchiveFile(DataFilePath(), [&](wxArchive& archive) {
        wxUint32 count = 0;
        if (!archive.ReadUint32(count))
            return;
        // The count comes from the file: the loop ends at the first pair
        // that cannot be read whole, and the load then reports the failure.
        bool complete = true;
        for (wxUint32 i = 0; i < count; ++i) {
            wxString key, password;
            if (!archive.ReadString(key) || !archive.ReadString(password)) {
                complete = false;
                break;
            }
            m_map[key] = password; // a later pair with the same key wins
        }
        ok = complete && archive.IsOk();
    });
    // Told apart from a store that is not there: its names may be there.
    wxString why;
    // The file is examined again only when the caller asked for unreadable or found; otherwise why
    // stays empty.
    if (!read && (unreadable || found))
        ReadStoreFile(fileutil::ToUtf8(DataFilePath()), why);
    if (unreadable && !why.empty())
        *unreadable = why;
    if (found)
        *found = read || !why.empty();
    return ok;
}

bool CSubAccounts::Save()
{
    // The file holds passwords: owner-only, and replaced whole so that a
    // reader on another thread never meets a partial file. The queued
    // mailbox folders go only once the file is written.
    const bool saved = SaveArchiveFile(DataFilePath(), 0600, [&](wxArchive& archive) {
        // The count comes first, then each key and password in map order: the layout Load reads
        // back.
        archive.WriteUint32(static_cast<wxUint32>(m_map.size()));
        for (const auto& [key, password] : m_map) {
            archive.WriteString(key);
            archive.WriteString(password);
        }
    });
    if (!saved)
        return false;
    // The folders queued by Remove and RemoveAll are deleted only after the file is written; a
    // failed save leaves them on disk.
    DeletePendingFolders();
    return true;
}

bool CSubAccounts::Add(const wxString& primary, const wxString& sub, const wxString& password)
{
    // A primary holding "+" is refused, because keys are split at their first "+" (RemoveOrphans,
    // GetPrimaryUser).
    if (!IsValidName(primary) || primary.Find('+') != wxNOT_FOUND || !IsValidName(sub))
        return false;
    const wxString key = MakeKey(primary, sub);
    auto it = m_map.find(key);
    // An entry whose password is empty counts as absent and is filled in; one that has a password
    // is never overwritten.
    if (it != m_map.end() && !it->second.empty())
        return false;
    m_map[key] = password;
    return true;
}

bool CSubAccounts::Exists(const wxString& key) const
{
    auto it = m_map.find(key);
    return it != m_map.end() && !it->second.empty();
}

std::set<wxString> CSubAccounts::KeysWithPassword() const
{
    std::set<wxString> keys;
    for (const auto& [key, password] : m_map)
        if (!password.empty())
            keys.insert(key);
    return keys;
}

bool CSubAccounts::GetPassword(const wxString& key, wxString& password) const
{
    auto it = m_map.find(key);
    if (it == m_map.end() || it->second.empty())
        return false;
    password = it->second;
    return true;
}

void CSubAccounts::GetSubAccounts(const wxString& primary, std::map<wxString, wxString>& out) const
{
    out.clear();
    // Keys are lower case; a primary name given with capitals finds them.
    const wxString prefix = textutil::Lower(primary) + "+";
    // The prefix includes the "+", so a primary "ann" does not match "anna+x"; out is keyed by the
    // part after the prefix.
    for (const auto& [key, password] : m_map)
        if (key.StartsWith(prefix))
            out[key.Mid(prefix.length())] = password;
}

size_t CSubAccounts::GetCount()
{
    // Orphans are dropped from m_map here, so asking for the count changes the map; only Save
    // makes that lasting.
    RemoveOrphans();
    return m_map.size();
}

void CSubAccounts::RemoveOrphans()
{
    std::set<wxString> users;
    {
        CInit init;
        for (const wxString& u : init.GetUserList())
            users.insert(textutil::Lower(u));
    }
    for (auto it = m_map.begin(); it != m_map.end();) {
        const int plus = it->first.Find('+');
        // An entry is kept only when a "+" follows at least one character and the text before it
        // is a listed user, lower-cased. Example: with user "Crew", "crew+log" stays, while "+log"
        // and "guest+x" are erased.
        const bool keep =
            plus != wxNOT_FOUND && plus > 0 && users.count(it->first.Left(static_cast<size_t>(plus))) != 0;
        it = keep ? std::next(it) : m_map.erase(it);
    }
}

int CSubAccounts::Remove(const wxString& primary, const wxString& sub, bool removeMail)
{
    const wxString key = MakeKey(primary, sub);
    if (removeMail) {
        // The folder is looked up while the key is still known; an empty result queues nothing.
        const wxString dir = GetMailDir(key);
        if (!dir.empty())
            m_removeList.push_back(dir);
    }
    // The erase count: 1 when the key was present, else 0.
    return static_cast<int>(m_map.erase(key));
}

void CSubAccounts::RemoveAll(const wxString& primary, bool removeMail)
{
    const wxString prefix = textutil::Lower(primary) + "+";
    for (auto it = m_map.begin(); it != m_map.end();) {
        if (!it->first.StartsWith(prefix)) {
            ++it;
            continue;
        }
        if (removeMail) {
            const wxString dir = GetMailDir(it->first);
            if (!dir.empty())
                m_removeList.push_back(dir);
        }
        it = m_map.erase(it);
    }
}

bool CSubAccounts::GetPrimaryUser(const wxString& localName, wxString& primary)
{
    const int plus = localName.Find('+');
    // "crew+log" gives "crew"; a name without "+" is its own primary. The user list is compared
    // without regard to case, and a name starting with "+" gives false.
    primary = plus == wxNOT_FOUND ? localName : localName.Left(static_cast<size_t>(plus));
    if (primary.empty())
        return false;
    CInit init;
    for (const wxString& u : init.GetUserList())
        if (u.IsSameAs(primary, false))
            return true;
    return false;
}

wxString CSubAccounts::GetMailDir(const wxString& base, const wxString& name) { return MailboxFolder(base, name); }

wxFileName CSubAccounts::GetMailDir(const wxFileName& base, const wxString& name)
{
    const wxString dir = GetMailDir(base.GetPath(wxPATH_GET_VOLUME), name);
    // An empty folder gives a default wxFileName rather than DirName of an empty string.
    return dir.empty() ? wxFileName() : wxFileName::DirName(dir);
}

wxString CSubAccounts::GetMailDir(const wxString& name) { return GetMailDir(GetAppContext().DataDir(), name); }

wxString CSubAccounts::NewMailFileName(const wxString& folder)
{
    const uint32_t counter = ++g_storeMailCounter;
    wxString dir = folder;
    if (!dir.EndsWith("/"))
        dir += "/";
    // The name is the current time as 8 hex digits, "000", then the counter as at least 6 hex
    // digits. Example: counter 1 gives "<time>000000001.Mail".
    return wxString::Format("%s%08X%03X%06X.Mail", dir, static_cast<uint32_t>(::time(nullptr)), 0u, counter);
}

bool CSubAccounts::DeliverMessage(const wxString& primary, const wxString& domain, const wxString& recipient,
                                  const wxString& subject, const wxString& body)
{
    return DeliverBytes(primary, domain, recipient, ToBytes(subject), ToBytes(body));
}

bool CSubAccounts::DeliverBytes(const wxString& primary, const wxString& domain, const wxString& recipient,
                                const std::string& subject, const std::string& body)
{
    // A recipient without "+" is a sub name under primary; one with "+" is taken as the whole key,
    // exactly as given (Broadcast passes map keys).
    const wxString key = recipient.Find('+') == wxNOT_FOUND ? primary + "+" + recipient : recipient;
    const wxString folder = GetMailDir(key);
    if (folder.empty())
        return false;
    std::string text;
    // Lines end in a bare line feed, an empty line separates the header from the body, and one
    // line feed follows the body.
    text += "Date: " + MailDate() + "\n";
    text += "From: " + ToBytes(primary) + "@" + ToBytes(domain) + "\n";
    text += "To: " + ToBytes(key) + "@" + ToBytes(domain) + "\n";
    text += "Subject: " + subject + "\n";
    text += "X-Mailer: Pelmo\n";
    text += "\n";
    text += body;
    text += "\n";
    // A name maker is passed rather than a name; each call to it advances the shared counter.
    return WriteMailFileExclusive([&] { return NewMailFileName(folder); }, text).has_value();
}

bool CSubAccounts::SendWelcome(const wxString& primary, const wxString& domain, const wxString& sub,
                               const wxString& subject, const wxString& path)
{
    if (path.empty())
        return false;
    std::optional<std::string> text = fileutil::ReadFile(ToBytes(path));
    if (!text)
        return false;
    std::string body;
    // The welcome file is split into lines and rejoined with each line ending in a line feed.
    for (const std::string& line : textutil::SplitLines(*text))
        body += line + "\n";
    return DeliverBytes(primary, domain, sub, ToBytes(subject), body);
}

void CSubAccounts::Broadcast(const wxString& primary, const wxString& domain, const wxString& subject,
                             const wxString& body)
{
    const wxString prefix = textutil::Lower(primary) + "+";
    // Every sub-account under primary gets the message, including entries whose password is empty.
    for (const auto& entry : m_map)
        if (entry.first.StartsWith(prefix))
            DeliverMessage(primary, domain, entry.first, subject, body);
}

bool CSubAccounts::ImportCsv(const wxString& primary, const wxString& path, CsvImportReport* report)
{
    CsvImportReport counts;
    if (!report)
        report = &counts;
    std::optional<std::string> text = fileutil::ReadFile(ToBytes(path));
    if (!text)
        return false;
    // A quoted field boundary becomes the separator before quotes and spaces are erased:
    // "box","pw" becomes "box@@@@pw". Spaces inside names and passwords are lost as well.
    const std::string sep = "@@@@";
    int lineNo = 0;
    for (std::string line : textutil::SplitLines(*text)) {
        ++lineNo;
        textutil::ReplaceAll(line, "\",", sep);
        textutil::ReplaceAll(line, ",\"", sep);
        EraseChar(line, ' ');
        EraseChar(line, '"');
        EraseChar(line, '\n');
        EraseChar(line, '\r');

        std::string name, rest;
        size_t at = line.find(sep);
        if (at != std::string::npos) {
            name = line.substr(0, at);
            rest = line.substr(at + sep.size());
        } else if ((at = line.find(',')) != std::string::npos) {
            name = line.substr(0, at);
            rest = line.substr(at + 1);
        } else {
            if (!line.empty())
                ++report->skipped;
            continue;
        }
        if (name.empty() || rest.empty()) {
            ++report->skipped;
            continue;
        }
        // The password ends at the next separator or comma, so further columns are ignored:
        // "pw,extra" gives "pw".
        std::string password = rest.substr(0, rest.find(sep));
        password = password.substr(0, password.find(','));

        const wxString subName = FromBytes(name);
        // A name that cannot be a folder name is refused like a malformed
        // line; only an existing sub-account ends the import.
        if (!IsValidName(subName) || !IsValidName(primary) || primary.Find('+') != wxNOT_FOUND) {
            ++report->skipped;
            continue;
        }
        // The import stops at an existing sub-account and records its line; pairs added before
        // stay in the map but are not saved.
        if (!Add(primary, subName, FromBytes(password))) {
            report->stoppedAtLine = lineNo;
            return false;
        }
        ++report->added;
    }
    return true;
}

void CSubAccounts::DeletePendingFolders()
{
    const std::string dataDir = DataDirBytes();
    // m_removeList is left as it is, so a later Save walks the same paths again.
    for (const wxString& queued : m_removeList) {
        std::string path = ToBytes(queued);
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        // Only mailbox folders inside the data folder, and only real
        // folders: a link in their place or on the way is left alone.
        if (!dataDir.empty())
            DeleteFolderInside(dataDir, path);
    }
}
