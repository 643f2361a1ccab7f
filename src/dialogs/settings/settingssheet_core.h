// The windowless side of the Settings sheet: what the sheet asks of each of
// its pages, and the OK sequence that runs every page's checks before any
// page is saved.
#pragma once

#include <cstdint>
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

// What an empty number field means: nothing (it is refused like any text
// that is no number), or a value of its own (an empty port: 0).
enum class EmptyNumber { Refused, Allowed };

// Whether a number field's text is, as a whole (white space around it
// aside), a decimal number from `min` to `max`: "abc", "-3" below 0,
// "192.168.10.1:-5" and "80x" are not. An empty text passes only when
// allowed.
bool IsNumberIn(const wxString& text, std::int64_t min, std::int64_t max, EmptyNumber empty = EmptyNumber::Refused);
// The refusal of a number field's text by IsNumberIn: the message names
// `field` and the range. Empty when the text passes.
wxString NumberRefusal(const wxString& text, const wxString& field, std::int64_t min, std::int64_t max,
                       EmptyNumber empty = EmptyNumber::Refused);
// Whether a number field's text is a whole number above `max`, however
// many digits it has.
bool IsTooLarge(const wxString& text, std::int64_t max);
// The same for a field whose only upper bound is what the arithmetic it
// goes into holds, no bound of the setting itself: the message names the
// lower bound alone ("... must be a number of at least 0."), and a number
// above what the arithmetic holds is said to be too large, without the
// bound ("... is too large.").
wxString AtLeastRefusal(const wxString& text, const wxString& field, std::int64_t min, std::int64_t arithmeticMax,
                        EmptyNumber empty = EmptyNumber::Refused);
// The refusal of a port field's text: a number from 0 to 65535 (empty: as
// `empty` says).
wxString PortRefusal(const wxString& text, const wxString& field, EmptyNumber empty = EmptyNumber::Refused);

// OK of the sheet. Checks the pages of `checkOrder` first, in that order:
// the first refusal goes to `refuse` with its page and nothing is saved.
// Then saves the pages of `saveOrder` (the same pages) in that order,
// stopping at the first page that does not save; the pages saved before it
// stay saved. True when every page saved.
bool CheckThenSavePages(const std::vector<CSettingsPage*>& checkOrder, const std::vector<CSettingsPage*>& saveOrder,
                        const std::function<void(CSettingsPage& page, const wxString& message)>& refuse);

class CRegistryBase;

// After OK saved the pages: the words of the box that says the settings
// file does not hold what was saved, and why; "" when it does. The changes
// hold in the running program until it ends.
wxString NotSavedMessage(const CRegistryBase& settings);
