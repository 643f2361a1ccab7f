// The windowless side of the Settings sheet: what the sheet asks of each of
// its pages, and the OK sequence that runs every page's checks before any
// page is saved.
#pragma once

#include <functional>
#include <vector>
#include <wx/string.h>

// One page of the Settings sheet. Each page reads its settings when it is
// built; the sheet then only asks it to check and to save.
class CSettingsPage {
public:
    virtual ~CSettingsPage() = default;

    // The page's checks alone, no message shown: empty when every value
    // passes, else the message of the first value refused. A page without
    // checks passes.
    virtual wxString CheckPage() { return wxString(); }
    // Checks again, then writes the page's settings and does its side
    // effects; false (after its own message) keeps the sheet open.
    virtual bool SavePage() = 0;
};

// OK of the sheet. Checks the pages of `checkOrder` first, in that order:
// the first refusal goes to `refuse` and nothing is saved. Then saves the
// pages of `saveOrder` (the same pages) in that order, stopping at the
// first page that does not save; the pages saved before it stay saved.
// True when every page saved.
// The refusal of a port field's text: its number (read as the fields are
// read, text without one being 0) must lie in 0..65535, else the message
// names the field. Empty when it does.
wxString PortRefusal(const wxString& text, const wxString& field);

bool CheckThenSavePages(const std::vector<CSettingsPage*>& checkOrder, const std::vector<CSettingsPage*>& saveOrder,
                        const std::function<void(const wxString& message)>& refuse);
