#include "settings/registrybase.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "base/fileutil.h"
#include "base/storeguard.h"
#include "settings/netini.h"

namespace {

wxString KeyPath(const wxString& group, const wxString& key) { return wxString::Format("%s/%s", group, key); }


// A group or key name as the toolkit's reader takes it back: every ASCII
// character but letters, digits and '_' taken as it is.
wxString EscapedName(const wxString& name)
{
    wxString escaped;
    for (const wxUniChar c : name) {
        const auto u = static_cast<unsigned long>(c.GetValue());
        if (u < 0x80 && !(std::isalnum(static_cast<int>(u)) || c == '_'))
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// The grouped entries of a settings file that another program or a mail
// may have written, read by our own reader (the toolkit's internal checks
// fail on a group that appears twice), as the text of a clean file that
// the toolkit then reads: each group once, each key once with its last
// value as written, only the entries `taken` takes (each is asked once, in
// file order). Entries outside a group and groups whose name holds a "/"
// (subgroups) are not copied.
std::string CleanCopy(const CNetIni& table, const CRegistryBase::EntryFilter& taken)
{
    wxString text;
    for (const wxString& group : table.GetSectionNames()) {
        wxString entries;
        for (const wxString& key : table.GetKeyNames(group)) {
            const wxString value = table.ReadIniValue(group, key).value_or(wxString());
            if (taken && !taken(group, key, value))
                continue;
            entries += EscapedName(key) + "=" + value + "\n";
        }
        if (group.empty() || group.Contains("/") || entries.empty())
            continue;
        text += "[" + EscapedName(group) + "]\n" + entries;
    }
    return fileutil::ToUtf8(text);
}

// A configuration object over the text of another settings file (import
// and export use one), as CleanCopy gives it: never the file itself, and
// never the system-wide configuration file the framework would otherwise
// merge in. Nothing writes it back.
std::unique_ptr<wxFileConfig> ReadCleanly(const std::string& bytes, const CRegistryBase::EntryFilter& taken)
{
    const std::string clean = CleanCopy(CNetIni::Parse(bytes), taken);
    std::unique_ptr<wxFileConfig> config;
    {
        // What the toolkit would warn of, our reader has settled.
        wxLogNull quiet;
        wxMemoryInputStream in(clean.data(), clean.size());
        config = std::make_unique<wxFileConfig>(in, wxConvUTF8);
    }
    config->SetExpandEnvVars(false);
    config->DisableAutoSave();
    return config;
}

// The whole text of a configuration object, as its file holds it.
std::string WholeText(wxFileConfig& config)
{
    wxMemoryOutputStream os;
    config.Save(os, wxConvUTF8);
    std::string text(os.GetLength(), '\0');
    if (!text.empty())
        os.CopyTo(text.data(), text.size());
    return text;
}

} // namespace

wxString DefaultSettingsFile(const wxString& localFile)
{
    if (!localFile.empty())
        return localFile;
    return wxFileConfig::GetLocalFile(wxTheApp ? wxTheApp->GetAppName() : wxString("Dunvay")).GetFullPath();
}

registrydetail::SettingsFileCheck::SettingsFileCheck(const wxString& path) : m_filePath(path)
{
    // The settings are read once per run: what the user is told says what
    // that means for this run.
    const std::optional<std::string> why = storeguard::LoadRefusal(
        fileutil::ToUtf8(path), "This run uses the default settings, starts no transfer and saves nothing to this "
                                "file. Start the program again once the file can be read.");
    if (!why) {
        m_words.emplace();
        return;
    }
    m_unreadableWhy = fileutil::FromUtf8(*why);
    m_quiet.emplace();
}

CRegistryBase::CRegistryBase(const wxString& localFile)
    : SettingsFileCheck(DefaultSettingsFile(localFile)),
      wxFileConfig(wxEmptyString, wxEmptyString, m_filePath, wxEmptyString, wxCONFIG_USE_LOCAL_FILE)
{
    m_words.reset();
    m_quiet.reset();
    DisableAutoSave();
    SetUmask(0077);
    // Values are read as they were stored: a password holding "$HOME" must
    // not be rewritten from the environment at the next load.
    SetExpandEnvVars(false);
}

CRegistryBase::~CRegistryBase()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    Flush();
}

wxString CRegistryBase::GetString(const wxString& group, const wxString& key, const wxString& def)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    wxString value;
    return Read(KeyPath(group, key), &value) ? value : def;
}

long CRegistryBase::GetLong(const wxString& group, const wxString& key, long def)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    long value = def;
    if (!Read(KeyPath(group, key), &value))
        return def;
    return value;
}

bool CRegistryBase::GetBool(const wxString& group, const wxString& key, bool def)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    bool value = def;
    if (!Read(KeyPath(group, key), &value))
        return def;
    return value;
}

bool CRegistryBase::WriteString(const wxString& group, const wxString& key, const wxString& value)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return Write(KeyPath(group, key), value);
}

bool CRegistryBase::WriteLong(const wxString& group, const wxString& key, long value)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return Write(KeyPath(group, key), value);
}

bool CRegistryBase::WriteBool(const wxString& group, const wxString& key, bool value)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return Write(KeyPath(group, key), value);
}

bool CRegistryBase::DoWriteString(const wxString& key, const wxString& value)
{
    // A NUL would end the line in the file and merge it with the next key.
    if (value.find(wxUniChar(0)) != wxString::npos) {
        wxLogError("Setting %s not stored: it holds a zero byte.", key);
        return false;
    }
    wxString old;
    if (wxFileConfig::DoReadString(key, &old) && old == value)
        return true; // storing the value already held changes nothing
    if (!wxFileConfig::DoWriteString(key, value))
        return false;
    m_modified = true;
    return true;
}

bool CRegistryBase::DoWriteLong(const wxString& key, long value)
{
    return DoWriteString(key, wxString::Format("%ld", value));
}

bool CRegistryBase::Flush(bool)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    if (!m_modified)
        return true;
    // Defaults in place of what the file holds: said once when it was read.
    if (!m_unreadableWhy.empty()) {
        m_flushFailure = LoadRefusal();
        return false;
    }
    const std::string path = fileutil::ToUtf8(m_filePath);
    if (!storeguard::MaySave(path)) {
        const std::optional<std::string> why = storeguard::WhyUnreadable(path);
        m_flushFailure = wxString::Format("the settings file %s cannot be read (%s), so it is not written over",
                                          m_filePath, fileutil::FromUtf8(why.value_or("")));
        return false;
    }
    if (!fileutil::WriteFileAtomic(path, WholeText(*this), 0600)) {
        m_flushFailure = wxString::Format("could not write %s: %s", m_filePath, fileutil::FromUtf8(std::strerror(errno)));
        wxLogError("Could not save the settings to %s", m_filePath);
        return false;
    }
    m_modified = false;
    m_flushFailure.clear();
    return true;
}

wxString CRegistryBase::LoadRefusal() const
{
    if (m_unreadableWhy.empty())
        return {};
    return wxString::Format("the settings file %s could not be read when the program started (%s), so this run "
                            "holds the default settings and saves nothing to it",
                            m_filePath, m_unreadableWhy);
}

wxString CRegistryBase::SaveFailure() const
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return m_modified ? m_flushFailure : wxString();
}

bool CRegistryBase::DeleteAll()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    bool ok = wxFileConfig::DeleteAll();
    // The file is gone and the copy is empty: nothing is left to write.
    m_modified = false;
    return ok;
}

bool CRegistryBase::DeleteEntry(const wxString& key, bool deleteGroupIfEmpty)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    if (!wxFileConfig::DeleteEntry(key, deleteGroupIfEmpty))
        return false;
    m_modified = true;
    return true;
}

bool CRegistryBase::DeleteGroup(const wxString& key)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    if (!wxFileConfig::DeleteGroup(key))
        return false;
    m_modified = true;
    return true;
}

bool CRegistryBase::CopyConfig(wxConfigBase& source, wxConfigBase& target, const EntryFilter& taken)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    source.SetPath("/");
    target.SetPath("/");
    wxArrayString groups;
    wxString group;
    long gcookie = 0;
    for (bool more = source.GetFirstGroup(group, gcookie); more; more = source.GetNextGroup(group, gcookie))
        groups.Add(group);

    for (const wxString& g : groups) {
        source.SetPath("/" + g);
        target.SetPath("/" + g);
        wxArrayString entries;
        wxString entry;
        long ecookie = 0;
        for (bool more = source.GetFirstEntry(entry, ecookie); more; more = source.GetNextEntry(entry, ecookie))
            entries.Add(entry);

        bool ok = true;
        for (const wxString& e : entries) {
            if (taken) {
                wxString text;
                source.Read(e, &text);
                if (!taken(g, e, text))
                    continue;
            }
            wxConfigBase::EntryType type = source.GetEntryType(e);
            if (target.HasEntry(e)) {
                wxConfigBase::EntryType ttype = target.GetEntryType(e);
                if (ttype != type && ttype != wxConfigBase::Type_String)
                    type = ttype;
            }
            switch (type) {
            case wxConfigBase::Type_String: {
                wxString v;
                ok = source.Read(e, &v) && target.Write(e, v);
                break;
            }
            case wxConfigBase::Type_Boolean: {
                bool v = false;
                ok = source.Read(e, &v) && target.Write(e, v);
                break;
            }
            case wxConfigBase::Type_Integer: {
                long v = 0;
                ok = source.Read(e, &v) && target.Write(e, v);
                break;
            }
            case wxConfigBase::Type_Float: {
                double v = 0;
                ok = source.Read(e, &v) && target.Write(e, v);
                break;
            }
            default: ok = false;
            }
            if (!ok)
                break;
        }
        source.SetPath("/");
        target.SetPath("/");
        if (!ok)
            return false;
    }
    return true;
}

wxString CRegistryBase::Import(const wxString& path, const EntryFilter& taken)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    if (const wxString refusal = LoadRefusal(); !refusal.empty())
        return refusal;
    const std::string p = fileutil::ToUtf8(path);
    if (const std::optional<std::string> why = storeguard::WhyUnreadable(p))
        return wxString::Format("could not read %s: %s", path, fileutil::FromUtf8(*why));
    if (!wxFileName::FileExists(path))
        return wxString::Format("could not read %s: %s", path, fileutil::FromUtf8(std::strerror(ENOENT)));
    int error = 0;
    const std::optional<std::string> bytes = fileutil::ReadFile(p, &error);
    if (!bytes)
        return wxString::Format("could not read %s: %s", path, fileutil::FromUtf8(std::strerror(error)));
    const std::unique_ptr<wxFileConfig> other = ReadCleanly(*bytes, taken);
    if (!CopyConfig(*other, *this))
        return wxString::Format("could not copy the entries of %s", path);
    if (!Flush())
        return SaveFailure();
    return {};
}

wxString CRegistryBase::Export(const wxString& path)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // A snapshot is the user's copy of the settings: defaults that stand in
    // for a file that could not be read would replace it.
    if (const wxString refusal = LoadRefusal(); !refusal.empty())
        return refusal;
    // The file's entries that the settings do not hold stay in it: a file
    // that cannot be read would lose them.
    const std::string p = fileutil::ToUtf8(path);
    if (const std::optional<std::string> why = storeguard::WhyUnreadable(p))
        return wxString::Format("could not read %s: %s", path, fileutil::FromUtf8(*why));
    // Written here, whole, or not at all.
    int error = 0;
    std::optional<std::string> bytes = fileutil::ReadFile(p, &error);
    if (!bytes && error != ENOENT)
        return wxString::Format("could not read %s: %s", path, fileutil::FromUtf8(std::strerror(error)));
    const std::unique_ptr<wxFileConfig> other = ReadCleanly(bytes.value_or(std::string()), {});
    if (!CopyConfig(*this, *other))
        return wxString::Format("could not copy the settings into %s", path);
    // The copy holds passwords: owner-only.
    if (!fileutil::WriteFileAtomic(p, WholeText(*other), 0600))
        return wxString::Format("could not write %s: %s", path, fileutil::FromUtf8(std::strerror(errno)));
    return {};
}
