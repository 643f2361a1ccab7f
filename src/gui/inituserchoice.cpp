// The one member of the mail-server configuration that touches a window.
#include <wx/ctrlsub.h>

#include "settings/init.h"

void CInit::FillUserChoice(wxItemContainer* control)
{
    if (!control)
        return;
    for (const wxString& user : GetUserList())
        control->Append(user);
}
