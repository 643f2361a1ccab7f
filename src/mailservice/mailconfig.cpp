#include "mailservice/mailconfig.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <wx/config.h>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "mailservice/subaccounts.h"
#include "platform/appcontext.h"
#include "settings/inibase.h"

namespace {

using Ini = std::map<std::string, std::map<std::string, wxString>>; // lower-case section -> lower-case key

wxString Text(std::string_view bytes)
{
    wxString s = fileutil::FromUtf8(bytes);
    if (s.empty() && !bytes.empty())
        s = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    return s;
}

// Reads an INI file as the profile class does: "[section]" lines, "key=value"
// lines with blanks around key and value dropped, comments after ";" or "#"
// at the start of a line; names match without regard to case. A file that
// is there and cannot be read reads as empty, and `why` says so; `found`
// tells whether the file was there as it was read.
Ini ParseIni(const std::string& path, wxString& why, bool& found)
{
    Ini ini;
    found = false;
    if (path.empty())
        return ini;
    std::optional<std::string> data = ReadStoreFile(path, why);
    found = data.has_value() || !why.empty();
    if (!data)
        return ini;
    std::string section;
    std::string_view rest = *data;
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        std::string_view line = textutil::Trim(rest.substr(0, lf));
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            section = textutil::Lower(
                textutil::Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string key = textutil::Lower(textutil::TrimRight(line.substr(0, eq)));
        if (key.empty())
            continue;
        auto& entries = ini[section];
        if (!entries.count(key)) // the first of two equal keys counts
            entries[key] = Text(textutil::TrimLeft(line.substr(eq + 1)));
    }
    return ini;
}

std::optional<wxString> Value(const Ini& ini, const char* section, const std::string& key)
{
    auto s = ini.find(section);
    if (s == ini.end())
        return std::nullopt;
    auto k = s->second.find(textutil::Lower(key));
    if (k == s->second.end())
        return std::nullopt;
    return k->second;
}

// A value of "Pelmo.Ini": environment variables expanded, as the profile
// class reads this file.
wxString MainValue(const Ini& ini, const char* section, const char* key)
{
    std::optional<wxString> v = Value(ini, section, key);
    return v ? wxExpandEnvVars(*v) : wxString();
}

} // namespace

struct MailConfigReader {
    static std::shared_ptr<const CMailConfig> Load(const wxString& iniPath)
    {
        auto cfg = std::make_shared<CMailConfig>();
        cfg->iniPath = iniPath;
        cfg->m_writeCount = CIniBase::WriteCount();
        // Each file is stamped before it is read: a change while it is read
        // makes the next look read it again.
        auto parse = [&cfg](const wxString& path, wxString& why) {
            const std::string p = fileutil::ToUtf8(path);
            if (p.empty())
                return Ini();
            cfg->m_stamps.push_back(CMailConfig::StampOf(p));
            bool found = false;
            Ini ini = ParseIni(p, why, found);
            // A file gone between its stamp and its reading (its folder's
            // disk pulled, or another folder put under its name) was read
            // as not there: so it is noted, and the next look reads it again.
            if (!found)
                cfg->m_stamps.back() = CMailConfig::Stamp{p};
            return ini;
        };
        const Ini main = parse(iniPath, cfg->unreadable);
        cfg->mailPath = MainValue(main, "all", "MailPath");
        // The mail path is written at every start-up; without it the data
        // folder serves, never the current folder.
        if (cfg->mailPath.empty())
            if (AppContext* app = FindAppContext())
                cfg->mailPath = app->DataDir();
        if (!cfg->mailPath.empty() && !cfg->mailPath.EndsWith("/"))
            cfg->mailPath += "/";
        cfg->domain = MainValue(main, "all", "Domain0");
        // The transfer uploads from the outbox as the mail-server
        // configuration names it, "OutBox" when the entry is missing.
        const wxString inbox = MainValue(main, "all", "InboxName");
        cfg->outboxPath = cfg->mailPath + (inbox.empty() ? wxString("OutBox") : inbox);
        cfg->smtpLogPath = cfg->mailPath + MainValue(main, "smtp", "SMTPLog");
        cfg->popLogPath = cfg->mailPath + MainValue(main, "pop3", "PopLog");
        // As the mail-server configuration names it: in the data folder.
        {
            std::optional<wxString> tmp = Value(main, "all", "TmpDir");
            wxString name = tmp ? wxExpandEnvVars(*tmp) : wxString("tmp");
            name.Truncate(255);
            // Without an application the mail path is the data folder; with
            // neither there is no temporary folder (never the current one).
            wxString dataDir;
            if (AppContext* app = FindAppContext())
                dataDir = app->DataDir();
            else if (!cfg->mailPath.empty())
                dataDir = cfg->mailPath.Left(cfg->mailPath.length() - 1);
            if (!dataDir.empty()) {
                cfg->tmpDir = name.empty() ? dataDir : dataDir + "/" + name;
                if (!cfg->tmpDir.EndsWith("/"))
                    cfg->tmpDir += "/";
            }
        }
        long relay = 0;
        if (!MainValue(main, "smtp", "Relay").Strip(wxString::both).ToLong(&relay))
            relay = 0;
        cfg->relay = static_cast<int>(relay);
        cfg->relayNetAddr = MainValue(main, "smtp", "RelayNetAddr");

        // A lookup file whose name is not set is no file: never the mail
        // path itself or another file.
        using Store = CMailConfig::Store;
        auto lookup = [&](const char* section, const char* key, Store store) {
            const wxString name = MainValue(main, section, key);
            return name.empty() || cfg->mailPath.empty() ? Ini()
                                                         : parse(cfg->mailPath + name, cfg->m_cannotRead[store]);
        };
        const Ini users = lookup("all", "Users", Store::kUsers);
        long count = 0;
        if (std::optional<wxString> c = Value(users, "user", "Count"))
            if (!c->Strip(wxString::both).ToLong(&count))
                count = 0;
        for (long i = 0; i < count && i < 100000; ++i) {
            std::optional<wxString> u = Value(users, "user", "User" + std::to_string(i));
            if (u && !u->empty())
                cfg->m_users.push_back(*u);
        }
        auto section = [](const Ini& ini, const char* name) {
            auto s = ini.find(name);
            return s == ini.end() ? CMailConfig::Section() : s->second;
        };
        cfg->m_passwords = section(lookup("pop3", "Passwords", Store::kPasswords), "passwords");
        cfg->m_aliases = section(lookup("all", "Alias", Store::kAliases), "alias");
        cfg->m_lists = section(lookup("all", "MailingList", Store::kLists), "mailinglist");

        // The store lives in the data folder; it is replaced whole when
        // saved, so a new store shows as a new stamp.
        if (FindAppContext()) {
            const std::string path = fileutil::ToUtf8(CSubAccounts::DataFilePath());
            cfg->m_stamps.push_back(CMailConfig::StampOf(path));
            CSubAccounts store;
            bool found = false;
            store.Load(&cfg->m_cannotRead[Store::kSubAccounts], &found);
            if (!found)
                cfg->m_stamps.back() = CMailConfig::Stamp{path};
            cfg->m_subAccounts = store.KeysWithPassword();
        }
        return cfg;
    }
};

std::shared_ptr<const CMailConfig> CMailConfig::Load(const wxString& iniPath)
{
    return MailConfigReader::Load(iniPath);
}

std::optional<std::string> ReadStoreFile(const std::string& path, wxString& why)
{
    int error = 0;
    std::optional<std::string> data = fileutil::ReadFile(path, &error);
    if (!data && error != ENOENT && error != ENOTDIR)
        why = fileutil::FromUtf8(path) + ": " + fileutil::FromUtf8(std::strerror(error));
    return data;
}

wxString CMailConfig::CannotRead(std::initializer_list<Store> stores) const
{
    if (!unreadable.empty())
        return unreadable;
    for (Store store : stores) {
        auto it = m_cannotRead.find(store);
        if (it != m_cannotRead.end() && !it->second.empty())
            return it->second;
    }
    return {};
}

bool CMailConfig::IsUser(const wxString& name, bool ignoreCase) const
{
    if (name.empty())
        return false;
    for (const wxString& u : m_users)
        if (ignoreCase ? u.IsSameAs(name, false) : u == name)
            return true;
    return false;
}

std::optional<wxString> CMailConfig::Password(const wxString& user) const
{
    auto it = m_passwords.find(textutil::Lower(fileutil::ToUtf8(user)));
    if (it == m_passwords.end())
        return std::nullopt;
    return it->second;
}

wxString CMailConfig::Alias(const wxString& name) const
{
    auto it = m_aliases.find(textutil::Lower(fileutil::ToUtf8(name)));
    return it == m_aliases.end() ? wxString() : it->second;
}

bool CMailConfig::IsMailingList(const wxString& name) const
{
    auto it = m_lists.find(textutil::Lower(fileutil::ToUtf8(name)));
    return it != m_lists.end() && !it->second.empty();
}

bool CMailConfig::IsSubAccount(const wxString& key) const { return m_subAccounts.count(key) != 0; }

CMailConfig::Stamp CMailConfig::StampOf(const std::string& path)
{
    Stamp s;
    s.path = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

bool CMailConfig::IsFresh() const
{
    if (m_writeCount != CIniBase::WriteCount())
        return false;
    for (const Stamp& s : m_stamps)
        if (!(StampOf(s.path) == s))
            return false;
    return true;
}

bool CMailConfig::MissedFilesThere() const
{
    for (const Stamp& s : m_stamps) {
        if (s.exists)
            continue;
        std::string away;
        const int found = ActWithDataFolder(s.path, away, [](int folder, const char* name) {
            struct stat st {};
            return ::fstatat(folder, name, &st, 0);
        });
        if (found == 0 || !away.empty())
            return true;
    }
    return false;
}

std::shared_ptr<const CMailConfig> CMailConfig::Current(const wxString& iniPath)
{
    static std::mutex mutex;
    static std::map<wxString, std::shared_ptr<const CMailConfig>> current;
    std::shared_ptr<const CMailConfig> cfg;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = current.find(iniPath);
        if (it != current.end())
            cfg = it->second;
    }
    if (cfg && cfg->IsFresh())
        return cfg;
    cfg = Load(iniPath);
    std::lock_guard<std::mutex> lock(mutex);
    current[iniPath] = cfg;
    return cfg;
}
