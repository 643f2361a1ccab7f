/*
 * Finds the folder of the running program by trying the rules listed in the header in turn. Only
 * the PATH step makes its result absolute: the variable's value is returned as it stands, and the
 * current-folder steps keep currentDir as given.
 */
#include "base/appdir.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "base/fileutil.h"

using fileutil::FolderOf;

wxString FindApplicationDir(const wxString& argv0, const wxString& currentDir, const wxString& variable,
                            const wxString& appName)
{
    wxString value;
    // An empty value counts as unset, and the search goes on to the next rule.
    if (!variable.empty() && wxGetEnv(variable, &value) && !value.empty())
        return value;

    if (wxIsAbsolutePath(argv0))
        return FolderOf(argv0);

    if (!currentDir.empty()) {
        wxString base = currentDir;
        // A slash is added once so that the folder and argv0 join into one path.
        if (!base.EndsWith("/"))
            base += "/";
        if (wxFileExists(base + argv0))
            return FolderOf(base + argv0);
        if (!appName.empty() && wxDirExists(base + appName + ".app"))
            return base + appName + ".app" + "/" + "Contents/MacOS";
    }

    wxString path;
    if (wxGetEnv("PATH", &path)) {
        // With wxTOKEN_STRTOK, empty entries such as "::" or a trailing ":" give no token, so they
        // are skipped rather than taken as the current folder.
        wxStringTokenizer folders(path, ":", wxTOKEN_STRTOK);
        while (folders.HasMoreTokens()) {
            wxString folder = folders.GetNextToken();
            if (!folder.EndsWith("/"))
                folder += "/";
            wxFileName found(folder + argv0);
            if (found.FileExists()) {
                // A relative PATH entry is resolved against the process's working folder, not
                // against currentDir.
                found.MakeAbsolute();
                // GetPath gives the folder without a trailing separator.
                return found.GetPath();
            }
        }
    }
    return wxString();
}
