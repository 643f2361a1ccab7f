/*
 * Implements CInit, which reads and writes the mail service's own configuration, its users and
 * passwords files, the outbox request files and the connection table. Paths come from the
 * application context and from keys of the configuration, joined under the data folder. Each
 * users-file or passwords-file step opens a fresh reader and locks one process-wide recursive
 * mutex, so compound edits such as AddUser can call the single-step methods while holding it.
 * Request mails are written under a temporary name and then published under a unique final name.
 * Every connection-table method opens the table anew through OpenNetIni and answers from the
 * inireaders functions.
 */
#include "settings/init.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <random>
#include <unistd.h>

#include <wx/utils.h>

#include "base/fileutil.h"
#include "platform/appcontext.h"
#include "platform/deployment.h"
#include "platform/notifier.h"
#include "settings/inireaders.h"
#include "settings/registry.h"

using namespace inireaders;

namespace {

// Read-modify-write of the users and passwords files happens one at a time
// within the process.
std::recursive_mutex& UserFilesMutex()
{
    // A function-local static, so the mutex exists before its first use from any object. It is
    // recursive because AddUser and RemoveUser hold it while calling GetUserList, SetPassword and
    // WriteUserList, which lock it again.
    static std::recursive_mutex m;
    return m;
}

// Shared by every CInit in the process. Each publish attempt takes the next value, so two names
// with the same second and random part differ in their last field.
std::atomic<int> g_requestCounter{0};

// The random part of request-file names: reseeded from the time at every
// request, so files of one second share it and the counter tells them apart.
unsigned RequestRandomPart(time_t now)
{
    // The mutex covers seeding and drawing together, so another thread cannot reseed between them.
    static std::mutex m;
    static std::minstd_rand generator;
    std::lock_guard<std::mutex> lock(m);
    // Seeding with the second makes two calls in one second return the same value. The mask keeps
    // the result within 31 bits.
    generator.seed(static_cast<unsigned>(now));
    return static_cast<unsigned>(generator() & 0x7fffffff);
}

wxString Join(const wxString& folder, const wxString& name)
{
    // An empty name yields the folder itself: an empty Users key, for instance, makes the
    // users-file path the data folder.
    if (name.empty())
        return folder;
    return folder + "/" + name;
}

// Removes every file with a dot in its name at any depth of `folder`.
void DeleteDottedFiles(const wxString& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Paths are gathered first and removed afterwards, so entries do not vanish during the walk.
    // The walk stops at the first error it reports.
    std::vector<fs::path> doomed;
    for (auto it = fs::recursive_directory_iterator(fileutil::ToUtf8(folder), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& e = *it;
        std::error_code sec;
        // Real directories are descended into but never removed. A symbolic link, even one to a
        // folder, is judged by its own name like a file.
        if (e.is_directory(sec) && !e.is_symlink(sec))
            continue;
        // Only the last path component is tested, so a file "a.b" is removed, while a file "ab"
        // inside a folder "x.y" is kept.
        if (e.path().filename().string().find('.') != std::string::npos)
            doomed.push_back(e.path());
    }
    for (const fs::path& p : doomed)
        fs::remove(p, ec); // a failure goes on with the next file
}

// This computer's full host name resolved to a dotted IPv4 address; the
// loopback address when it does not resolve.
wxString LocalIpAddress()
{
    const std::string host = fileutil::ToUtf8(wxGetFullHostName());
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    wxString address = "127.0.0.1";
    // Only the first IPv4 result is used. An empty host name, a failed lookup or a failed
    // conversion keeps the loopback default.
    if (!host.empty() && ::getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0 && result) {
        char text[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(result->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            address = text;
    }
    if (result)
        ::freeaddrinfo(result);
    return address;
}

// Key names of a section as listed through a buffer of `size` bytes: the
// leading names that fit whole, each with its terminator; empty names left
// out.
std::vector<wxString> KeyList(const CNetIni& net, const wxString& section, int size)
{
    std::vector<wxString> names;
    int used = 0;
    for (const wxString& name : net.GetKeyNames(section)) {
        const int length = static_cast<int>(fileutil::ToUtf8(name).size());
        // Each name costs its UTF-8 length plus one terminator, and room must remain for a final
        // one. With size 10 and names "ab", "cdef", "ghi", used goes from 0 to 3 to 8; then 8 + 3
        // reaches 10, so only the first two names are returned.
        if (used + length >= size)
            break;
        used += length + 1;
        // An empty name still uses its terminator's byte but is not listed.
        if (length > 0)
            names.push_back(name);
    }
    return names;
}

// Value of a key (or the default) through a buffer of `size` bytes.
wxString BufferedValue(const CNetIni& net, const wxString& section, const wxString& key, const wxString& def, int size)
{
    std::string text = fileutil::ToUtf8(net.ReadIniValue(section, key).value_or(def));
    // The value is cut to size - 1 bytes of UTF-8, the room a buffer of that size leaves beside
    // its terminator: size 256 keeps at most 255 bytes.
    if (static_cast<int>(text.size()) > size - 1)
        text.resize(static_cast<size_t>(size - 1));
    return wxString::FromUTF8(text.data(), text.size());
}

} // namespace

CInit::CInit()
    : CIniBase(GetAppContext().IniFile(), ExpandEnvVars, 0600), m_dataDir(GetAppContext().DataDir()),
      m_iniFile(GetAppContext().IniFile()), m_netIniFile(GetAppContext().NetIniFile())
{
    // Both file names are read once here and cut to 255 characters, so later writes of those keys
    // through this object do not move the users and passwords files.
    wxString passwords, users;
    ReadIniString("POP3", "Passwords", "", passwords);
    ReadIniString("All", "Users", "", users);
    passwords.Truncate(255);
    users.Truncate(255);
    m_passwordsFile = Join(m_dataDir, passwords);
    m_usersFile = Join(m_dataDir, users);
}

CInit::~CInit() = default;

wxString CInit::GetDataSubDir(const wxString& section, const wxString& key, const wxString& def)
{
    // Reads the key with its default, cuts it to 255 characters and joins it under the data
    // folder. GetDataFile returns exactly this, so folder keys and file keys share one path rule.
    wxString value;
    ReadIniString(section, key, def, value);
    value.Truncate(255);
    return Join(m_dataDir, value);
}

wxString CInit::GetDataFile(const wxString& section, const wxString& key, const wxString& def)
{
    return GetDataSubDir(section, key, def);
}

wxString CInit::GetOutBoxDir() { return GetDataSubDir("All", "InboxName", "OutBox"); }
wxString CInit::GetTmpDir() { return GetDataSubDir("All", "TmpDir", "tmp"); }
wxString CInit::GetAppLogFile() { return GetDataFile("All", "AppLog", "pelmo.log"); }
wxString CInit::GetPop3LogFile() { return GetDataFile("POP3", "PopLog", "pop3.log"); }
wxString CInit::GetSmtpLogFile() { return GetDataFile("SMTP", "SMTPLog", "smtp.log"); }
wxString CInit::GetVspLogFile() { return GetDataFile("VSP", "VSPLog", "vsp.log"); }

// Written with a trailing separator, unlike the paths the getters return.
void CInit::SetMailPath() { WriteIniString("All", "MailPath", m_dataDir + "/"); }

wxString CInit::GetDomain() { return ReadDomain(*this); }

void CInit::SetDomain(const wxString& domain) { WriteIniString("All", "Domain0", domain); }
void CInit::SetRelay(bool relay) { WriteIniString("SMTP", "Relay", relay ? "1" : "0"); }
void CInit::SetRelayNetAddr(const wxString& addr) { WriteIniString("SMTP", "RelayNetAddr", addr); }
void CInit::SetPop3Port(int port) { WriteIniString("POP3", "Port", wxString::Format("%d", port)); }
void CInit::SetSmtpPort(int port) { WriteIniString("SMTP", "Port", wxString::Format("%d", port)); }

t_Agent CInit::GetAgent() { return ReadAgent(*this); }

bool CInit::IsStorableUserName(const wxString& user)
{
    if (user.empty())
        return false;
    for (wxUniChar c : user) {
        // Every character is tested. In these files "=" ends a key and brackets mark a section
        // header; "." and ".." are refused after the loop.
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '=' || c == '[' || c == ']')
            return false;
    }
    return user != "." && user != "..";
}

std::vector<wxString> CInit::GetUserList()
{
    std::lock_guard<std::recursive_mutex> lock(UserFilesMutex());
    std::vector<wxString> users;
    CIniBase file(m_usersFile, NoExpansion);
    // Count bounds the scan, so UserN keys at or above it are never read. A missing, empty or
    // Postmaster entry is skipped without ending the scan: a Count of 3 with User1 absent yields
    // at most two names.
    const int count = file.ReadIniInt("User", "Count", 0);
    for (int i = 0; i < count; ++i) {
        std::optional<wxString> name = file.ReadIniValue("User", wxString::Format("User%d", i));
        if (!name || name->empty() || *name == "Postmaster")
            continue;
        users.push_back(*name);
    }
    return users;
}

std::optional<wxString> CInit::GetPassword(const wxString& user)
{
    if (!IsStorableUserName(user))
        return std::nullopt;
    std::lock_guard<std::recursive_mutex> lock(UserFilesMutex());
    CIniBase file(m_passwordsFile, NoExpansion);
    std::optional<wxString> value = file.ReadIniValue("Passwords", user);
    // Values longer than 254 characters are cut to 254. A missing key returns nothing rather than
    // an empty string, so callers can tell no entry from an empty password.
    if (value && value->length() > 254)
        value->Truncate(254);
    return value;
}

namespace {
// A line break (or a zero byte) in a password would end its line in the
// passwords file and let the rest be read as entries of their own.
bool IsStorablePassword(const wxString& password)
{
    // The zero character is appended on its own, since a C string literal would end before it.
    return password.find_first_of(wxString("\r\n") + wxUniChar(0)) == wxString::npos;
}
} // namespace

bool CInit::SetPassword(const wxString& user, const wxString& password)
{
    if (!IsStorableUserName(user) || !IsStorablePassword(password))
        return false;
    std::lock_guard<std::recursive_mutex> lock(UserFilesMutex());
    CIniBase file(m_passwordsFile, NoExpansion);
    return file.WriteIniString("Passwords", user, password);
}

bool CInit::AddUser(const wxString& user, const wxString& password)
{
    if (!IsStorableUserName(user) || !IsStorablePassword(password))
        return false;
    std::lock_guard<std::recursive_mutex> lock(UserFilesMutex());
    SetPassword(user, password);
    std::vector<wxString> users = GetUserList();
    // The user is appended only when absent, so adding an existing user changes the password and
    // rewrites the same list.
    if (std::find(users.begin(), users.end(), user) == users.end())
        users.push_back(user);
    WriteUserList(users);
    return true;
}

void CInit::RemoveUser(const wxString& user)
{
    std::lock_guard<std::recursive_mutex> lock(UserFilesMutex());
    // A name that cannot be stored has no password key to delete, yet it is still taken out of the
    // user list.
    if (IsStorableUserName(user)) {
        CIniBase file(m_passwordsFile, NoExpansion);
        file.DeleteIniKey("Passwords", user);
    }
    std::vector<wxString> users = GetUserList();
    // Every equal entry is removed. UserN keys above the new, smaller Count stay in the file but
    // are no longer read.
    users.erase(std::remove(users.begin(), users.end(), user), users.end());
    WriteUserList(users);
}

void CInit::ResetUserList()
{
    std::lock_guard<std::recursive_mutex> lock(UserFilesMutex());
    CIniBase file(m_usersFile, NoExpansion);
    // Count 1 with Postmaster as User0, which GetUserList leaves out, so the list then reads as
    // empty.
    file.WriteIniString("User", "Count", "1");
    file.WriteIniString("User", "User0", "Postmaster");
}

void CInit::WriteUserCount(int count)
{
    std::lock_guard<std::recursive_mutex> lock(UserFilesMutex());
    CIniBase file(m_usersFile, NoExpansion);
    file.WriteIniString("User", "Count", wxString::Format("%d", count));
}

void CInit::WriteUserEntry(int index, const wxString& name)
{
    std::lock_guard<std::recursive_mutex> lock(UserFilesMutex());
    CIniBase file(m_usersFile, NoExpansion);
    file.WriteIniString("User", wxString::Format("User%d", index), name);
}

void CInit::WriteUserList(const std::vector<wxString>& users)
{
    std::lock_guard<std::recursive_mutex> lock(UserFilesMutex());
    CIniBase file(m_usersFile, NoExpansion);
    // Count is written before the entries. A shorter list leaves higher UserN keys in place,
    // unread because of Count.
    file.WriteIniString("User", "Count", wxString::Format("%d", static_cast<int>(users.size())));
    for (size_t i = 0; i < users.size(); ++i)
        file.WriteIniString("User", wxString::Format("User%d", static_cast<int>(i)), users[i]);
}

bool CInit::CreateMailFile(const std::string& text, int priority)
{
    const std::string outbox = fileutil::ToUtf8(GetOutBoxDir());
    const time_t now = ::time(nullptr);
    const unsigned randomPart = RequestRandomPart(now);
    const std::string body = text + "\n";

    // Write the whole file under a temporary name first, then publish it
    // under its final name without replacing any file there: a
    // clash takes the next counter value.
    bool written = false;
    std::string tmp;
    // Up to 16 temporary names are tried. An existing name moves on to the next counter value; any
    // other creation failure, or a failed write, sync or close, gives up.
    for (int attempt = 0; attempt < 16 && !written; ++attempt) {
        // Static, so one counter serves every call in the process; the process id in the name
        // keeps processes apart.
        static std::atomic<unsigned> tmpCounter{0};
        tmp =
            outbox + "/.request-" + std::to_string(::getpid()) + "-" + std::to_string(tmpCounter.fetch_add(1)) + ".tmp";
        int fd = fileutil::CreateExclusive(tmp, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        // The sync puts the content on disk before the file becomes visible under its final name.
        // Close runs even after a failed write, and its own failure also counts.
        bool ok = fileutil::WriteAll(fd, body) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlink(tmp.c_str());
            break;
        }
        written = true;
    }
    bool published = false;
    if (written) {
        // Each attempt takes a fresh value of the shared counter. Only a name clash tries again;
        // any other error stops.
        for (int attempt = 0; attempt < 100000; ++attempt) {
            const int counter = g_requestCounter.fetch_add(1);
            // Time, random part and counter in hex, padded to 8, 3 and 4 digits: time 0x1A, random
            // part 0x2B and counter 7 give 0000001A02B0007SM.Mail. Both these names and the
            // temporary ones hold a dot, so ClearOutBox removes either.
            wxString name = wxString::Format("%s/%08X%03X%04XSM.Mail", wxString::FromUTF8(outbox),
                                             static_cast<unsigned>(now), randomPart, static_cast<unsigned>(counter));
            if (fileutil::PublishExclusive(tmp, fileutil::ToUtf8(name))) {
                m_lastMailFile = name;
                published = true;
                break;
            }
            if (errno != EEXIST)
                break;
        }
        ::unlink(tmp.c_str());
    }
    if (!published) {
        GetNotifier().Message("Could not create mail file.", "Message");
        return false;
    }
    // The next transfer begins a new upload with the request in it, once
    // what the server holds of an earlier one is settled (the transfer's
    // own files are the transfer's to clear: CTransferFiles).
    if (priority == 1)
        GetRegistry().SetHiPriorityMsg();
    return true;
}

// Built from GetTmpDir on each call, so a changed TmpDir key moves it.
wxString CInit::GetTransferDir() { return GetTmpDir() + "/transfer"; }

void CInit::ClearOutBox() { DeleteDottedFiles(GetOutBoxDir()); }

bool CInit::HasRestartFiles()
{
    std::error_code ec;
    // A missing or unreadable folder sets the error code and yields no entries, so it counts as
    // having no restart files. Subfolders do not count, but any regular file does, kSentRecordName
    // included.
    for (auto& e : std::filesystem::directory_iterator(fileutil::ToUtf8(GetTransferDir()), ec))
        if (e.is_regular_file())
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Connection table

bool CInit::ReadConnectionTypes(std::map<wxString, int>& nameToId, std::map<int, wxString>& idToName)
{
    // A fresh reading on each call; nothing is kept between calls.
    auto net = OpenNetIni(m_netIniFile);
    return ReadTypes(*net, nameToId, idToName);
}

wxString CInit::GetConnectionTypeName(int type)
{
    auto net = OpenNetIni(m_netIniFile);
    return TypeName(*net, type);
}

DialSubstitutions CurrentDialSubstitutions()
{
    CRegistry& reg = GetRegistry();
    DialSubstitutions with;
    with.loginUser = reg.GetLoginUser();
    with.loginPassword = reg.GetLoginPassword();
    // The login account is read without the settings lock. The override flag and the own number
    // are copied together under it, so both come from one state.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    with.useOwnNumber = reg.m_DUNInfo.dialoveride;
    with.ownNumber = reg.m_DUNInfo.phonenum;
    return with;
}

bool CInit::GetDialLogin(int type, wxString& user, wxString& password, wxString& dialNumber, bool& overrideAllowed)
{
    return GetDialLogin(type, CurrentDialSubstitutions(), user, password, dialNumber, overrideAllowed);
}

bool CInit::GetDialLogin(int type, const DialSubstitutions& with, wxString& user, wxString& password,
                         wxString& dialNumber, bool& overrideAllowed)
{
    auto net = OpenNetIni(m_netIniFile);
    const wxString name = TypeName(*net, type);
    if (name.empty())
        return false;
    ReadInto(*net, name, "username", user);
    ReadInto(*net, name, "password", password);
    ReadInto(*net, name, "dialno", dialNumber);
    overrideAllowed = AllowsOwnNumber(*net, name);
    // The replacements run on whatever the outputs hold after the reads, so when a key is missing
    // the caller's own value has its words replaced too. Only "$identity" in the user and
    // "$password" in the password are replaced, at every occurrence.
    user.Replace("$identity", with.loginUser);
    password.Replace("$password", with.loginPassword);
    return true;
}

bool CInit::GetIpTimeouts(int type, int& connectTimeout, int& transferTimeout)
{
    auto net = OpenNetIni(m_netIniFile);
    return ReadIpTimeouts(*net, type, connectTimeout, transferTimeout);
}

int CInit::GetIpBufferSize()
{
    // The current type is copied out of the settings, then looked up in a fresh table.
    const int type = GetRegistry().CopyOf(GetRegistry().m_DUNInfo.type);
    return ReadIpBufferSize(*OpenNetIni(m_netIniFile), type);
}

DialerKind CInit::GetDialerKind(int type)
{
    auto net = OpenNetIni(m_netIniFile);
    return ReadDialerKind(*net, type);
}

wxString CInit::GetIpProto(int type)
{
    auto net = OpenNetIni(m_netIniFile);
    const wxString name = TypeName(*net, type);
    // A type without a name gives an empty word without reading ipproto.
    return name.empty() ? wxString() : ReadIpProto(*net, name);
}

// Only the table's kind decides here; unlike IsNetworkConnectionType, type 0 gets no special case.
bool CInit::IsNetworkType(int type) { return GetDialerKind(type) == DIALER_NETWORK; }

// One reading of the table for the whole search: a table with many types
// costs one pass, not one per type.
int CInit::FindConnectionTypeByKind(DialerKind kind)
{
    auto net = OpenNetIni(m_netIniFile);
    std::map<wxString, int> nameToId;
    std::map<int, wxString> idToName;
    if (!ReadTypes(*net, nameToId, idToName))
        return -1;
    // idToName is ordered by id, so the first match is the lowest id of that kind. A table listing
    // no type also gives -1.
    for (const auto& [id, name] : idToName)
        if (ReadDialerKindOf(*net, name) == kind)
            return id;
    return -1;
}

bool CInit::GetIpDialSettings(int type, DialChat& dialChat, wxString& hangupChat, wxString& address, int& port)
{
    return GetIpDialSettings(type, CurrentDialSubstitutions(), dialChat, hangupChat, address, port);
}

bool CInit::GetIpDialSettings(int type, const DialSubstitutions& with, DialChat& dialChat, wxString& hangupChat,
                              wxString& address, int& port)
{
    auto net = OpenNetIni(m_netIniFile);
    const wxString name = TypeName(*net, type);
    if (name.empty())
        return false;
    ReadInto(*net, name, "ipdialno", address);
    // The address is tested after the read, so with no ipdialno key the result rests on the value
    // passed in. HasIpDial passes it empty, which makes a missing key false.
    if (address.empty())
        return false;
    // The script and the type's number come back empty when missing, while the hang-up chat keeps
    // the caller's value.
    const wxString script = ReadOrEmpty(*net, name, "ipdialchat");
    ReadInto(*net, name, "ipdischat", hangupChat);
    const wxString typeNumber = ReadOrEmpty(*net, name, "dialno");
    port = ReadIpDialPort(*net, name);

    ChatWords words;
    words.identity = with.loginUser;
    words.password = with.loginPassword;
    // A type that forbids an own number dials its own (the Connection page
    // greys the Dial Override for it).
    const bool own = with.useOwnNumber && AllowsOwnNumber(*net, name);
    // With the override on and allowed, the own number is dialled and the source names the
    // settings. Otherwise the type's dialno is dialled and the source names the type.
    words.number = own ? with.ownNumber : typeNumber;
    words.numberSource =
        own ? "the Dial Override of the Connection settings" : wxString::Format("the connection table (%s)", name);
    // The local address is passed as a function rather than looked up here.
    words.localIp = &LocalIpAddress;
    dialChat = MakeDialChat(script, words);
    return true;
}

bool CInit::HasIpDial(int type)
{
    DialChat dialChat;
    wxString hangupChat, address;
    int port = 0;
    // Only the result is kept, so true means the type has a name and a device address.
    return GetIpDialSettings(type, dialChat, hangupChat, address, port);
}

bool CInit::CurrentTypeHasIpDial() { return HasIpDial(GetRegistry().CopyOf(GetRegistry().m_DUNInfo.type)); }

wxString CInit::GetHost(const wxString& name)
{
    auto net = OpenNetIni(m_netIniFile);
    // The name is its own default. A listed name with an empty value, or an empty name that is not
    // listed, gives the gateway host; values are cut to 255 bytes.
    const wxString host = BufferedValue(*net, "HOSTS", name, name, 256);
    return host.empty() ? wxString(deploy::kGatewayHost) : host;
}

wxString CInit::GetLumoHost(const wxString& name)
{
    auto net = OpenNetIni(m_netIniFile);
    const wxString host = BufferedValue(*net, "LUMO", name, name, 256);
    return host.empty() ? wxString(deploy::kProxyHost) : host;
}

std::vector<wxString> CInit::GetHostNames()
{
    auto net = OpenNetIni(m_netIniFile);
    // The 16384 bytes bound the listing as KeyList counts them, so a very long section returns
    // only its leading names.
    return KeyList(*net, "HOSTS", 16384);
}

std::vector<wxString> CInit::GetLumoNames()
{
    auto net = OpenNetIni(m_netIniFile);
    return KeyList(*net, "LUMO", 16384);
}

std::vector<wxString> CInit::GetPortNames()
{
    auto net = OpenNetIni(m_netIniFile);
    return KeyList(*net, "PORTS", 16384);
}

// A missing entry reads as empty: no marker text stands in for it.
wxString CInit::GetIspName(int type)
{
    auto net = OpenNetIni(m_netIniFile);
    // Entries are keyed by type id, e.g. Name3 for type 3, and cut to 254 bytes.
    return BufferedValue(*net, "ISP", wxString::Format("Name%d", type), "", 255);
}

wxString CInit::GetIspNumber(int type)
{
    auto net = OpenNetIni(m_netIniFile);
    return BufferedValue(*net, "ISP", wxString::Format("Num%d", type), "", 255);
}
