// The per-user settings file held in memory: typed group/key access with
// defaults, flushing, and whole-file import and export.
#pragma once

#include <functional>
#include <optional>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/string.h>

#include "settings/configlock.h"
#include "settings/toolkitwords.h"

// The per-user settings file of the application (`localFile` when given).
wxString DefaultSettingsFile(const wxString& localFile = wxEmptyString);

namespace registrydetail {

// What is known of the settings file before the framework reads it: its
// path, and whether it exists and cannot be read. The framework's own
// warnings about such a file stay quiet while it reads (the settings
// object says it once itself, through storeguard); of a file it reads, what
// it says (a group or a key written twice) is logged, never shown. A base of
// its own so that it is done before the framework's base is built.
struct SettingsFileCheck {
    explicit SettingsFileCheck(const wxString& path);
    wxString m_filePath;
    wxString m_unreadableWhy; // empty: read (or not there)
    std::optional<wxLogNull> m_quiet;
    std::optional<ToolkitWordsOfAFile> m_words;
};

} // namespace registrydetail

class CRegistryBase : private registrydetail::SettingsFileCheck, public wxFileConfig {
public:
    // Opens the framework's per-user settings file of the application (or
    // `localFile` when given).
    explicit CRegistryBase(const wxString& localFile = wxEmptyString);
    ~CRegistryBase() override;

    wxString GetString(const wxString& group, const wxString& key, const wxString& def);
    long GetLong(const wxString& group, const wxString& key, long def);
    bool GetBool(const wxString& group, const wxString& key, bool def);
    bool WriteString(const wxString& group, const wxString& key, const wxString& value);
    bool WriteLong(const wxString& group, const wxString& key, long value);
    bool WriteBool(const wxString& group, const wxString& key, bool value);

    // Whether an entry (its group and key as the file names them, and its
    // value as the file writes it) is copied.
    using EntryFilter = std::function<bool(const wxString& group, const wxString& key, const wxString& value)>;

    // Copies every grouped entry of the settings file at `path` into this
    // object (only those `taken` takes, when given) and flushes. "" when the
    // entries are in the settings file; else why not, in words for the user:
    // no file at `path`, a file that cannot be read, a settings file that
    // could not be read when this object was built (LoadRefusal) or cannot
    // be written.
    virtual wxString Import(const wxString& path, const EntryFilter& taken = {});
    // Copies every grouped entry of this object into the file at `path`
    // (created when missing, owner-only, written whole or not at all);
    // entries of that file that the settings do not hold stay in it. "" when
    // done; else why not: the settings held are defaults in place of a file
    // that could not be read (LoadRefusal), or the file at `path` cannot be
    // read (its own entries would be lost) or written.
    virtual wxString Export(const wxString& path);

    // Copies the entries of every top-level group of `source` into
    // `target` (only those `taken` takes, when given, asked with the value
    // as `source` reads it); top-level entries and
    // subgroups are not copied. Neither is flushed.
    static bool CopyConfig(wxConfigBase& source, wxConfigBase& target, const EntryFilter& taken = {});

    // Writes the whole copy to the file, atomically and owner-only, when it
    // changed since the last flush. A settings file that existed but could
    // not be read when this object was built is never written over: false.
    bool Flush(bool currentOnly = false) override;

    // "" when the settings file was read (or was not there) when this
    // object was built. Else why not, in words for the user: this object
    // then holds the defaults, and nothing is saved to the file in this run.
    wxString LoadRefusal() const;
    // "" when what this object holds is in the file; else why the last
    // flush did not write it.
    wxString SaveFailure() const;
    bool DeleteAll() override;
    bool DeleteEntry(const wxString& key, bool deleteGroupIfEmpty = true) override;
    bool DeleteGroup(const wxString& key) override;

    // Path of the settings file.
    const wxString& GetFilePath() const { return m_filePath; }

protected:
    bool DoWriteString(const wxString& key, const wxString& value) override;
    bool DoWriteLong(const wxString& key, long value) override;

private:
    bool m_modified = false;
    wxString m_flushFailure; // why the last flush wrote nothing
};
