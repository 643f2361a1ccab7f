// A shipped Mozilla application run on a private profile of its own: the
// launcher wrapper that passes the profile, the profile folder, the
// one-preference editor of "prefs.js" and the restore of the shipped
// preference file.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>
#include <wx/string.h>

class CMozillaBase {
public:
    // `programDir` holds `executable` (the program itself, never changed);
    // the wrapper "<data folder>/launchers/<executable>" is (re)written at
    // once. `profileFolder` is the last candidate of GetProfileDir;
    // `profileName` names the private profile folder and the factory copy
    // "<resources>/<profileName>.prefs.js".
    CMozillaBase(const wxString& programDir, const wxString& executable, const wxString& profileFolder,
                 const wxString& profileName, const char* profileSwitch);
    virtual ~CMozillaBase() = default;
    CMozillaBase(const CMozillaBase&) = delete;
    CMozillaBase& operator=(const CMozillaBase&) = delete;

    // Writes the wrapper (bash, mode 0755): it replaces itself by the real
    // program, keeps its own path as argument zero, passes the switch and
    // the profile folder, then its own arguments.
    void WriteLauncherScript();
    // Writes a second wrapper, "<executable>-<suffix>", that adds `extra`
    // (one argument) after the profile; returns its path.
    wxString WriteLauncherVariant(const wxString& suffix, const wxString& extra);
    // The first existing of: the program folder's <profileName>, the data
    // folder's <profileName>, the explicit folder. When none exists, the
    // data folder's one is made (0700) from the factory copy. Empty when
    // even that fails.
    wxString GetProfileDir();
    // True when the program exists.
    bool IsInstalled() const;
    // What is started: the wrapper's path.
    wxString GetLaunchBundle() const { return m_wrapper; }
    const wxString& GetExecutable() const { return m_executable; }
    const wxString& GetProfileName() const { return m_profileName; }

    // Preference editor. `key` is the start of the preference's line up to
    // and including the comma after the quoted name; `value` is the text
    // that stands after the comma. Every line holding the key is rewritten,
    // an absent key is appended. True when the file was rewritten.
    bool SetPref(const wxString& key, const wxString& value);
    bool SetIntPref(const wxString& key, int value);
    bool SetBoolPref(const wxString& key, bool value);
    // A string value, quoted, with '\' and '"' escaped; a value holding a
    // control character is not written (false, logged).
    bool SetStringPref(const wxString& key, const wxString& value);
    bool SetStringPrefText(const wxString& key, const char* value);
    // Copies the factory copy over the profile's prefs.js (0600).
    void MozillaFactoryDefaults();

    // This user's processes of the program running on our profile.
    std::vector<pid_t> FindRunning();
    // SIGTERM to them and a bounded wait for their end.
    bool StopRunning();

    // The preference editor itself, on a file's bytes (exposed for tests).
    static std::string EditPrefs(const std::string& text, const std::string& key, const std::string& value);
    // The quoted, escaped form of a string value; empty when the text holds
    // a control character.
    static std::string QuotePrefString(const std::string& text);

protected:
    wxString m_executable;
    wxString m_profileFolder;
    wxString m_profileName;
    wxString m_profileSwitch;
    wxString m_wrapper;

private:
    bool RestorePrefs(const wxString& profileDir);
    bool WriteWrapper(const wxString& path, const wxString& extra);
};

// A text quoted for bash: in single quotes, each ' written as '\''.
std::string BashQuote(const std::string& text);
