/*
 * Runs a Mozilla program on a private profile. The constructor fixes the program path and the
 * wrapper path and writes the wrapper at once. GetProfileDir resolves the profile folder, or
 * creates it, and that one folder is passed by the wrapper, edited by SetPref and matched by
 * FindRunning. SetPref reads prefs.js whole, edits it with EditPrefs and writes it back
 * atomically, all under ProfileWriteLock.
 */
#include "integration/mozillabase.h"

#include <sys/stat.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include "base/fileutil.h"
#include "integration/profiletools.h"
#include "mailservice/datafolders.h"
#include "platform/appcontext.h"

namespace {

// Trailing slashes are removed, but a lone "/" is kept. For example, ("/opt/tb//", "x") gives
// "/opt/tb/x", ("/", "x") gives "//x" and ("", "x") gives "/x".
wxString Join(wxString folder, const wxString& name)
{
    while (folder.length() > 1 && folder.EndsWith("/"))
        folder.RemoveLast();
    return folder + "/" + name;
}

// An empty path counts as no folder, so an empty explicit profile folder is always passed over.
bool IsDir(const wxString& path) { return !path.empty() && wxDirExists(path); }

} // namespace

// For example, it's becomes 'it'\''s': the quote is closed, an escaped quote follows, and the
// quote is reopened.
std::string BashQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

CMozillaBase::CMozillaBase(const wxString& programDir, const wxString& executable, const wxString& profileFolder,
                           const wxString& profileName, const char* profileSwitch)
    : m_executable(Join(programDir, executable)), m_profileFolder(profileFolder), m_profileName(profileName),
      m_profileSwitch(profileSwitch)
{
    m_wrapper = Join(LaunchersFolder(), executable);
    WriteLauncherScript();
}

bool CMozillaBase::WriteWrapper(const wxString& path, const wxString& extra)
{
    // The profile switch goes in unquoted, so it must be a single word. "$@" passes the wrapper's
    // own arguments on after the profile.
    std::string text = "#!/bin/bash\nexec -a \"$0\" " + BashQuote(fileutil::ToUtf8(m_executable)) + " " + fileutil::ToUtf8(m_profileSwitch) +
        " " + BashQuote(fileutil::ToUtf8(GetProfileDir()));
    if (!extra.empty())
        text += " " + BashQuote(fileutil::ToUtf8(extra));
    text += " \"$@\"\n\n";
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    if (!fileutil::WriteFileAtomic(fileutil::ToUtf8(path), text, 0755)) {
        wxLogMessage("Error: Unable to write the launcher %s", path);
        return false;
    }
    return true;
}

void CMozillaBase::WriteLauncherScript() { WriteWrapper(m_wrapper, wxEmptyString); }

wxString CMozillaBase::WriteLauncherVariant(const wxString& suffix, const wxString& extra)
{
    const wxString path = m_wrapper + "-" + suffix;
    WriteWrapper(path, extra);
    return path;
}

bool CMozillaBase::IsInstalled() const { return wxFileExists(m_executable); }

wxString CMozillaBase::GetProfileDir()
{
    // This order lets a profile beside the program win over the data folder's, and the data
    // folder's win over the explicit one.
    const wxString beside = Join(wxPathOnly(m_executable), m_profileName);
    if (IsDir(beside))
        return beside;
    const wxString ours = Join(GetAppContext().DataDir(), m_profileName);
    if (IsDir(ours))
        return ours;
    if (IsDir(m_profileFolder))
        return m_profileFolder;
    // No profile yet: ours is made from the factory copy, never a bare
    // "prefs.js" in whatever folder this process runs in.
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    // This is checked again under the lock, because another thread may have made the folder since
    // the check above.
    if (!IsDir(ours)) {
        if (const std::string why = datafolders::Make(fileutil::ToUtf8(ours)); !why.empty()) {
            wxLogMessage("Error: Unable to create the profile folder %s (%s)", ours, fileutil::FromUtf8(why));
            return wxEmptyString;
        }
        RestorePrefs(ours);
    }
    return ours;
}

bool CMozillaBase::RestorePrefs(const wxString& profileDir)
{
    wxString source = GetAppContext().ResourcesDir();
    source = Join(source, m_profileName + ".prefs.js");
    const wxString dest = Join(profileDir, "prefs.js");
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    const auto text = fileutil::ReadFile(fileutil::ToUtf8(source));
    // An empty folder, which GetProfileDir returns on failure, is refused here; otherwise Join
    // would aim at "/prefs.js".
    if (profileDir.empty() || !text || !fileutil::WriteFileAtomic(fileutil::ToUtf8(dest), *text, 0600)) {
        wxLogMessage("Error: Unable to restore profile = %s from %s", dest, source);
        return false;
    }
    return true;
}

void CMozillaBase::MozillaFactoryDefaults() { RestorePrefs(GetProfileDir()); }

// Lines may end in LF, CRLF or CR, and every output line ends in LF. The key ends with the name's
// closing quote and the comma, so "server2.name" never matches a "server2.name2" line. For
// example, key user_pref("a", and value 2 turn user_pref("a", 1);\r\n into user_pref("a", 2);\n.
// Empty text gives just the appended line.
std::string CMozillaBase::EditPrefs(const std::string& text, const std::string& key, const std::string& value)
{
    std::string out;
    out.reserve(text.size() + key.size() + value.size() + 8);
    bool matched = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (end == std::string::npos)
            pos = text.size();
        else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            pos = end + 2;
        else
            pos = end + 1;
        if (line.find(key) != std::string::npos) {
            line = line.substr(0, line.find(',') + 1) + " " + value + ");";
            matched = true;
        }
        out += line;
        out += '\n';
    }
    if (!matched)
        out += key + value + ");\n";
    return out;
}

bool CMozillaBase::SetPref(const wxString& key, const wxString& value)
{
    // The lock spans the read and the write, so two preference writes cannot lose each other's
    // change.
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    const wxString folder = GetProfileDir();
    if (folder.empty())
        return false;
    const std::string path = fileutil::ToUtf8(Join(folder, "prefs.js"));
    // A missing prefs.js is first restored from the factory copy, so the edit starts from the
    // shipped preferences.
    if (!wxFileExists(fileutil::FromUtf8(path)))
        MozillaFactoryDefaults();
    const auto text = fileutil::ReadFile(path);
    if (!text)
        return false;
    return fileutil::WriteFileAtomic(path, EditPrefs(*text, fileutil::ToUtf8(key), fileutil::ToUtf8(value)), 0600);
}

bool CMozillaBase::SetIntPref(const wxString& key, int value) { return SetPref(key, wxString::Format("%d", value)); }

bool CMozillaBase::SetBoolPref(const wxString& key, bool value) { return SetPref(key, value ? "true" : "false"); }

// For example, ab"c becomes "ab\"c". Bytes of 0x80 and above pass unchanged, so UTF-8 survives.
// Empty text gives "", two quote characters, which is never taken for the refusal.
std::string CMozillaBase::QuotePrefString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return {};
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool CMozillaBase::SetStringPref(const wxString& key, const wxString& value)
{
    const std::string quoted = QuotePrefString(fileutil::ToUtf8(value));
    if (quoted.empty()) {
        wxLogMessage("Error: %s not written: the value holds a control character", key);
        return false;
    }
    return SetPref(key, fileutil::FromUtf8(quoted));
}

bool CMozillaBase::SetStringPrefText(const wxString& key, const char* value)
{
    return SetStringPref(key, wxString::FromUTF8(value ? value : ""));
}

std::vector<pid_t> CMozillaBase::FindRunning()
{
    const std::string folder = fileutil::ToUtf8(GetProfileDir());
    if (folder.empty())
        return {};
    // argv[0] is skipped, and only an argument exactly equal to the profile folder counts, as the
    // wrapper passes it. A program on another profile is not matched.
    return FindOwnProcesses([&](const std::vector<std::string>& argv) {
        for (size_t i = 1; i < argv.size(); ++i) {
            if (argv[i] == folder)
                return true;
        }
        return false;
    });
}

bool CMozillaBase::StopRunning() { return TerminateAndWait(FindRunning()); }
