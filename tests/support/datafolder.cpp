/*
 * Names the application, then installs a context over its user local data folder plus ".d" and
 * returns that path.
 */
#include "datafolder.h"

#include <wx/app.h>
#include <wx/stdpaths.h>

namespace testenv {

std::string InstallDataFolderContext()
{
    // Static, so the installed context lasts for the rest of the process.
    static DataFolderContext context;
    wxTheApp->SetAppName("Dunvay");
    wxTheApp->SetVendorName("Orbitane");
    context.data = wxStandardPaths::Get().GetUserLocalDataDir() + ".d";
    SetAppContext(&context);
    return context.data.utf8_string();
}

} // namespace testenv
