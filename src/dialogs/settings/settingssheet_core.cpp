/*
 * Number-field checks and their refusal messages, the check-then-save sequence of OK, and the
 * words that report a failed save. IsNumberIn is the base test; NumberRefusal, AtLeastRefusal and
 * PortRefusal word its failures, and AtLeastRefusal also uses IsTooLarge.
 */
#include "dialogs/settings/settingssheet_core.h"

#include "base/textutil.h"
#include "settings/registrybase.h"

bool IsNumberIn(const wxString& text, std::int64_t min, std::int64_t max, EmptyNumber empty)
{
    // Trims a copy at both ends, so a text of white space alone also counts as empty when allowed.
    if (empty == EmptyNumber::Allowed && wxString(text).Trim(true).Trim(false).empty())
        return true;
    // A text that yields no whole integer fails, as does one outside min..max.
    const std::optional<std::int64_t> number = textutil::WholeInteger(text);
    return number && *number >= min && *number <= max;
}

bool IsTooLarge(const wxString& text, std::int64_t max)
{
    // Held at its bound beyond what 64 bits hold: a number of any length.
    const std::optional<std::int64_t> number = textutil::WholeInteger(text);
    // An unparsed text is not too large: it is refused as no number instead.
    return number && *number > max;
}

wxString NumberRefusal(const wxString& text, const wxString& field, std::int64_t min, std::int64_t max,
                       EmptyNumber empty)
{
    if (IsNumberIn(text, min, max, empty))
        return {};
    // For example, PortRefusal("70000", "Port") gives "Port must be a number from 0 to 65535."
    return wxString::Format("%s must be a number from %lld to %lld.", field, static_cast<long long>(min),
                            static_cast<long long>(max));
}

wxString AtLeastRefusal(const wxString& text, const wxString& field, std::int64_t min, std::int64_t arithmeticMax,
                        EmptyNumber empty)
{
    // With min 1 and max 35791 (kMaxIntervalMinutes), "0" gives "must be a number of at least 1."
    // and "99999999" gives "is too large."
    if (IsNumberIn(text, min, arithmeticMax, empty))
        return {};
    if (IsTooLarge(text, arithmeticMax))
        return wxString::Format("%s is too large.", field);
    return wxString::Format("%s must be a number of at least %lld.", field, static_cast<long long>(min));
}

wxString PortRefusal(const wxString& text, const wxString& field, EmptyNumber empty)
{
    return NumberRefusal(text, field, 0, 65535, empty);
}

bool CheckThenSavePages(const std::vector<CSettingsPage*>& checkOrder, const std::vector<CSettingsPage*>& saveOrder,
                        const std::function<void(CSettingsPage& page, const wxString& message)>& refuse)
{
    // Every check first: a refused value leaves every setting as it was.
    for (CSettingsPage* page : checkOrder) {
        // The first page with a message ends the loop, so only that refusal is shown.
        const wxString message = page->CheckPage();
        if (!message.empty()) {
            refuse(*page, message);
            return false;
        }
    }
    // A page that fails to save stops the loop; the pages saved before it are not undone.
    for (CSettingsPage* page : saveOrder)
        if (!page->SavePage())
            return false;
    return true;
}

wxString NotSavedMessage(const CRegistryBase& settings)
{
    // An empty failure means the settings file holds what was saved.
    const wxString why = settings.SaveFailure();
    if (why.empty())
        return {};
    wxString text = wxString::Format("The settings were not saved: %s.\nThe changes hold until the program ends.", why);
    // Added only when the file also could not be read at start.
    if (!settings.LoadRefusal().empty())
        text += " Start the program again once the file can be read.";
    return text;
}
