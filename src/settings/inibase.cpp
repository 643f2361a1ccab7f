/*
 * Wraps one wxFileConfig per profile file and touches it only under the process-wide settings
 * lock. The constructor opens the file once and lets the framework read it through that open
 * descriptor. It marks the object read-only when storeguard refuses the file or the data folder is
 * away. Writes only set m_modified. Flush, which the destructor also runs, serializes the whole
 * profile and replaces the file atomically. Key and section listings walk the serialized text
 * again, so they keep file order and merge names that differ only in case.
 */
#include "settings/inibase.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "base/fileutil.h"
#include "base/storeguard.h"
#include "platform/appcontext.h"
#include "settings/configlock.h"
#include "settings/toolkitwords.h"

namespace {

// Example: section "Gateway" and key "name" give "/Gateway/name".
wxString EntryPath(const wxString& section, const wxString& key) { return wxString::Format("/%s/%s", section, key); }

// Case-insensitive; used to drop repeated names from the listings.
bool SameName(const wxString& a, const wxString& b) { return a.CmpNoCase(b) == 0; }

} // namespace

namespace {
// Shared by every object; atomic because WriteCount reads it without the settings lock.
std::atomic<uint64_t> g_writeCount{0};
}

CIniBase::CIniBase(const wxString& path, Expansion expansion, int fileMode)
    : m_path(path), m_expansion(expansion), m_fileMode(fileMode),
      // An existing file we cannot read is never written over; that is
      // said once for the whole process (outside the lock: it may be a
      // box), not by the framework at every object.
      m_readOnly(storeguard::LoadRefused(fileutil::ToUtf8(path)))
{
    // A file of the data folder is read through the very folder looked at:
    // read while its disk is pulled (the empty mount point under the name),
    // it would hold nothing of the file, and a save once the disk is back
    // would replace what the file holds. Nothing is saved from a folder away.
    std::string away;
    // The descriptor stays open until the constructor returns, so the /proc path below remains
    // valid while the framework reads it.
    const fileutil::UniqueFd file(
        m_readOnly ? -1 : OpenWithDataFolder(fileutil::ToUtf8(path), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0, away));
    m_readOnly = m_readOnly || !away.empty();
    struct stat st {};
    // Only a regular file is read through its descriptor; a missing file or a failed open falls
    // back to the path itself. Example: descriptor 7 gives "/proc/self/fd/7".
    const wxString source = file && ::fstat(file.Get(), &st) == 0 && S_ISREG(st.st_mode)
        ? wxString::Format("/proc/self/fd/%d", file.Get())
        : path;
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // While quiet exists, framework log messages are suppressed; this happens only for read-only
    // objects and lasts to the end of the constructor.
    std::optional<wxLogNull> quiet;
    if (m_readOnly)
        quiet.emplace();
    {
        const ToolkitWordsOfAFile named(source, path);
        // Reads only the local file; with no escape characters, backslashes in values stay
        // literal.
        m_config = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, source, wxEmptyString,
                                                  wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_NO_ESCAPE_CHARACTERS);
    }
    // Expansion is left to Expand, which applies it on reads only, according to m_expansion. With
    // auto-save off, the framework never writes the file itself; only Flush does.
    m_config->SetExpandEnvVars(false);
    m_config->DisableAutoSave();
}

CIniBase::~CIniBase()
{
    // Destruction happens under the lock, like construction and every use.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    Flush();
    m_config.reset();
}

// Renders the whole profile as UTF-8 INI text; an empty profile gives "" and skips the copy.
std::string CIniBase::SerializedText()
{
    wxMemoryOutputStream os;
    m_config->Save(os, wxConvUTF8);
    std::string text(os.GetLength(), '\0');
    if (!text.empty())
        os.CopyTo(text.data(), text.size());
    return text;
}

uint64_t CIniBase::WriteCount() { return g_writeCount.load(); }

bool CIniBase::Flush()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // An unchanged profile reports success without touching the file.
    if (!m_modified)
        return true;
    // m_modified stays set, so a later Flush or the destructor tries again.
    if (m_readOnly || !storeguard::MaySave(fileutil::ToUtf8(m_path)))
        return false;
    const std::string text = SerializedText();
    const bool written = fileutil::WriteFileAtomic(fileutil::ToUtf8(m_path), text, m_fileMode);
    // Counted also when the write failed: the old file may be gone.
    g_writeCount.fetch_add(1);
    if (!written) {
        wxLogWarning("Could not write %s", m_path);
        return false;
    }
    // Cleared only after a successful write, so a failed write is retried.
    m_modified = false;
    return true;
}

wxString CIniBase::Expand(const wxString& value) const
{
    // Values are stored literally; expansion applies only on the way out.
    return m_expansion == ExpandEnvVars ? wxExpandEnvVars(value) : value;
}

bool CIniBase::WriteIniString(const wxString& section, const wxString& key, const wxString& value)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    const wxString path = EntryPath(section, key);
    wxString old;
    // Writing the value already stored does not mark the profile changed, so no file write
    // follows. Example: writing "1" over "1".
    if (m_config->Read(path, &old) && old == value)
        return true;
    if (!m_config->Write(path, value))
        return false;
    m_modified = true;
    return true;
}

bool CIniBase::WriteIniString(const wxString& section, const wxString& key, std::nullptr_t)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    const wxString path = EntryPath(section, key);
    // Deleting an entry that is absent returns false and changes nothing.
    if (!m_config->HasEntry(path))
        return false;
    if (!m_config->DeleteEntry(path, true))
        return false;
    m_modified = true;
    return true;
}

std::optional<wxString> CIniBase::ReadIniValue(const wxString& section, const wxString& key)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    wxString value;
    if (!m_config->Read(EntryPath(section, key), &value))
        return std::nullopt;
    return Expand(value);
}

int CIniBase::ReadIniString(const wxString& section, const char* key, const wxString& def, char* buffer, int size)
{
    // A null buffer or a size of zero or less writes nothing and returns 0.
    if (!buffer || size <= 0)
        return 0;
    if (key == nullptr) {
        // List the key names while they fit, each with its terminator.
        std::memset(buffer, 0, static_cast<size_t>(size));
        int used = 0;
        for (const wxString& name : GetKeyNames(section)) {
            const std::string n = fileutil::ToUtf8(name);
            // A name is copied only if it leaves room for its terminator, which the memset already
            // supplied. Example with size 8 and names "ab" and "cdef": "ab" brings used to 3, then
            // 3+4 < 8 copies "cdef" and used becomes 8.
            if (used + static_cast<int>(n.size()) >= size)
                break;
            std::memcpy(buffer + used, n.data(), n.size());
            used += static_cast<int>(n.size()) + 1;
        }
        return used;
    }
    // The key arrives as UTF-8; the default is expanded just like a stored value.
    std::optional<wxString> value = ReadIniValue(section, wxString::FromUTF8(key));
    std::string text = fileutil::ToUtf8(value ? *value : Expand(def));
    // The cut counts bytes. Example: size 4 and value "hello" give "hel" plus the terminator, and
    // the call returns 3.
    if (static_cast<int>(text.size()) > size - 1)
        text.resize(static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return static_cast<int>(text.size());
}

int CIniBase::ReadIniString(const wxString& section, const wxString& key, const wxString& def, wxString& out)
{
    std::optional<wxString> value = ReadIniValue(section, key);
    out = value ? *value : Expand(def);
    // Counted in characters, unlike the buffer form.
    if (out.length() > 4095)
        out.Truncate(4095);
    return static_cast<int>(out.length());
}

int CIniBase::ReadIniInt(const wxString& section, const wxString& key, int def)
{
    std::optional<wxString> value = ReadIniValue(section, key);
    if (!value)
        return def;
    wxString text = *value;
    // Blanks are trimmed before parsing; the range check makes a number too large for 32 bits,
    // such as 99999999999, fall back to the default.
    text.Trim(true).Trim(false);
    long number = 0;
    if (text.empty() || !text.ToLong(&number) || number < INT32_MIN || number > INT32_MAX)
        return def;
    return static_cast<int>(number);
}

bool CIniBase::HasSection(const wxString& section)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return m_config->HasGroup("/" + section);
}

bool CIniBase::HasKey(const wxString& section, const wxString& key)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return m_config->HasEntry(EntryPath(section, key));
}

namespace {

// Walks the text of an INI file: calls onSection(name) for each section
// header and onKey(section, key) for each entry, in file order.
template <class OnSection, class OnKey> void WalkIni(const std::string& text, OnSection onSection, OnKey onKey)
{
    wxString section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        wxString line = wxString::FromUTF8(text.data() + pos, end - pos);
        pos = end + 1;
        // Trimmed blank lines and lines starting with ';' or '#' are skipped.
        line.Trim(true).Trim(false);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // The name runs up to the last ']'; a header without one takes the rest of the line.
            // Example: "[Gateway] ;x" gives "Gateway", and "[]" gives "".
            int close = line.Find(']', true);
            section = close > 0 ? line.Mid(1, close - 1) : line.Mid(1);
            onSection(section);
            continue;
        }
        // The key is the text before the first '=', or the whole line when it has no '='. Keys
        // above any header belong to section "".
        int eq = line.Find('=');
        wxString key = eq == wxNOT_FOUND ? line : line.Left(eq);
        key.Trim(true);
        if (!key.empty())
            onKey(section, key);
    }
}

} // namespace

std::vector<wxString> CIniBase::GetKeyNames(const wxString& section)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    std::vector<wxString> names;
    // Walking the saved text keeps file order; a key repeated in another case is listed once, in
    // its first spelling.
    WalkIni(
        SerializedText(), [](const wxString&) {},
        [&](const wxString& s, const wxString& key) {
            if (!SameName(s, section))
                return;
            for (const wxString& n : names)
                if (SameName(n, key))
                    return;
            names.push_back(key);
        });
    return names;
}

std::vector<wxString> CIniBase::GetSectionNames()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    std::vector<wxString> names;
    WalkIni(
        SerializedText(),
        [&](const wxString& s) {
            for (const wxString& n : names)
                if (SameName(n, s))
                    return;
            names.push_back(s);
        },
        [](const wxString&, const wxString&) {});
    return names;
}
