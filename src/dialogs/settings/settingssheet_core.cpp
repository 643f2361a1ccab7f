#include "dialogs/settings/settingssheet_core.h"

bool CheckThenSavePages(const std::vector<CSettingsPage*>& checkOrder, const std::vector<CSettingsPage*>& saveOrder,
                        const std::function<void(const wxString& message)>& refuse)
{
    // Every check first: a refused value leaves every setting as it was.
    for (CSettingsPage* page : checkOrder) {
        const wxString message = page->CheckPage();
        if (!message.empty()) {
            refuse(message);
            return false;
        }
    }
    for (CSettingsPage* page : saveOrder)
        if (!page->SavePage())
            return false;
    return true;
}
