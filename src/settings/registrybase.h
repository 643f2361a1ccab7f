// The per-user settings file held in memory: typed group/key access with
// defaults, flushing, and whole-file import and export.
#pragma once

#include <wx/fileconf.h>
#include <wx/string.h>

#include "settings/configlock.h"

class CRegistryBase : public wxFileConfig {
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

    // Copies every grouped entry of the settings file at `path` into this
    // object and flushes. False when there is no file at `path`.
    virtual bool Import(const wxString& path);
    // Copies every grouped entry of this object into the file at `path`
    // (created when missing); entries of that file that the settings do
    // not hold stay in it.
    virtual bool Export(const wxString& path);

    // Copies the entries of every top-level group of `source` into
    // `target`; top-level entries and subgroups are not copied.
    static bool CopyConfig(wxConfigBase& source, wxConfigBase& target);

    // Writes the whole copy to the file, atomically and owner-only, when it
    // changed since the last flush.
    bool Flush(bool currentOnly = false) override;
    bool DeleteAll() override;
    bool DeleteEntry(const wxString& key, bool deleteGroupIfEmpty = true) override;
    bool DeleteGroup(const wxString& key) override;

    // Path of the settings file.
    const wxString& GetFilePath() const { return m_filePath; }

protected:
    bool DoWriteString(const wxString& key, const wxString& value) override;
    bool DoWriteLong(const wxString& key, long value) override;

private:
    wxString m_filePath;
    bool m_modified = false;
};
