// Access to one INI-style profile file: typed reads with defaults, writes,
// deletes and the list of a section's key names. Objects are short-lived:
// the file is read when one is built and written back (atomically) when it
// is destroyed after a change.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <wx/string.h>

class wxFileConfig;

class CIniBase {
public:
    enum Expansion {
        ExpandEnvVars, // "$NAME" and "${NAME}" in values are replaced from the environment
        NoExpansion    // values are read exactly as stored
    };

    // Reads the file at once; a missing or unreadable file gives an empty
    // profile. An unreadable one is never written back over (said once per
    // file: storeguard). `fileMode` is the access mode of the file when
    // written.
    explicit CIniBase(const wxString& path, Expansion expansion = ExpandEnvVars, int fileMode = 0600);
    virtual ~CIniBase();

    CIniBase(const CIniBase&) = delete;
    CIniBase& operator=(const CIniBase&) = delete;

    const wxString& GetPath() const { return m_path; }

    // Sets section/key = value, creating both when missing.
    bool WriteIniString(const wxString& section, const wxString& key, const wxString& value);
    // Deletes section/key; a section left without keys goes with it.
    bool WriteIniString(const wxString& section, const wxString& key, std::nullptr_t);
    bool DeleteIniKey(const wxString& section, const wxString& key) { return WriteIniString(section, key, nullptr); }

    // Buffer form. With a key: copies the value (or the default when the
    // entry is missing), cut to size - 1 bytes, with a terminator, and
    // returns its length. With key == nullptr: lists the section's key names
    // in file order, each with its terminator, while they fit, and returns
    // the bytes used.
    int ReadIniString(const wxString& section, const char* key, const wxString& def, char* buffer, int size);
    // String form: at most 4095 characters; returns the length.
    int ReadIniString(const wxString& section, const wxString& key, const wxString& def, wxString& out);
    // The value, or nothing when the entry does not exist.
    std::optional<wxString> ReadIniValue(const wxString& section, const wxString& key);
    // A decimal number (blanks around it and a sign allowed); anything else
    // or a missing entry gives the default.
    int ReadIniInt(const wxString& section, const wxString& key, int def);

    bool HasSection(const wxString& section);
    bool HasKey(const wxString& section, const wxString& key);
    // Key names of a section in file order.
    std::vector<wxString> GetKeyNames(const wxString& section);
    // Section names in file order.
    std::vector<wxString> GetSectionNames();

    // Writes a changed profile now (also done by the destructor). False
    // when it could not be written, or was not because the file exists and
    // cannot be read.
    bool Flush();

    // Counts the files written through this class in this process, so
    // that a reader that keeps what it read can tell it may be stale.
    static uint64_t WriteCount();

private:
    std::string SerializedText();
    wxString Expand(const wxString& value) const;

    wxString m_path;
    Expansion m_expansion;
    int m_fileMode;
    bool m_modified = false;
    bool m_readOnly = false; // an existing file we could not read is never written over
    std::unique_ptr<wxFileConfig> m_config;
};
