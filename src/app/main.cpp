// The program's entry: the toolkit creates the one PelmoApp and runs it. A
// start that handed its word to the running instance, or ran the set-up
// mode, ends with status 0 although it never ran an event loop; one whose
// word the running instance did not take (the busy box) ends with 1.
#include <wx/init.h>

#include "app/pelmoapp.h"

wxIMPLEMENT_APP_NO_MAIN(PelmoApp);

int main(int argc, char** argv)
{
    const int status = wxEntry(argc, argv);
    if (status == -1 && PelmoApp::StartupExitCode() >= 0)
        return PelmoApp::StartupExitCode();
    return status;
}
