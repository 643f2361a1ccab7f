#include "dialogs/settings/settingspage.h"

#include "gui/dialogframe.h"

bool ShowRefusal(const wxString& message)
{
    if (message.empty())
        return false;
    ShowMessageBox(message);
    return true;
}
