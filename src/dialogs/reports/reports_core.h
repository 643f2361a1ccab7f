// The windowless rules of the post, report and account dialogs: the blog
// post text and its stored position texts, the picture size shown before a
// post, the length limits of the posts, the weather units and conversions,
// and the checks of the account dialogs.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>
#include <wx/datetime.h>
#include <wx/string.h>

// ---- Blog post ------------------------------------------------------------

// The position of a blog entry as typed: degrees, minutes and the
// hemisphere (south for a latitude, west for a longitude).
struct BlogPosition {
    wxString degrees, minutes;
    bool southOrWest = false;
};

// The stored text "<degrees> <minutes>'<letter>", the letter N/S for a
// latitude and E/W for a longitude.
wxString PositionText(const BlogPosition& pos, bool latitude);
// Reads a stored position text back. Degrees and minutes are the two words
// before the apostrophe, the hemisphere the letter after it (a capital S
// for a latitude, W for a longitude; anything else is north or east). An
// empty position (" 'N") reads back empty. A text without an apostrophe is
// read as up to three blank-separated words.
BlogPosition ReadPositionText(const wxString& stored, bool latitude);

struct BlogEntry {
    wxString title, location, author;
    wxString lat, lon; // stored position texts
    bool includePosition = false;
    wxString body;
};
// The line-tagged text the blog service reads, dated `now` in UTC.
wxString BlogPostText(const BlogEntry& entry, const wxDateTime& now);

// The clock of the blog post (tests install a fixed one; an empty function
// restores the system clock).
void SetBlogClock(std::function<wxDateTime()> clock);
wxDateTime BlogClockNow();

// ---- Pictures and post lengths --------------------------------------------

// The size in KB (whole, rounded down) of what a post attaches for
// `picture`: the picture itself, or with `resample` the JPEG the resampler
// makes of it with the SocialMedia image settings (made for the measurement
// and removed again). "0" when the file cannot be measured.
wxString PictureSizeKbText(const wxString& picture, bool resample);

inline constexpr std::size_t kWallPostMax = 255;
inline constexpr std::size_t kTweetMax = 140;
inline constexpr std::size_t kShareMax = 700;
// True when the text, in the UTF-8 bytes that are sent, is at most `maxBytes`.
bool FitsPostLimit(const wxString& text, std::size_t maxBytes);

// ---- Weather observation --------------------------------------------------

namespace wxobs {

// Empty, or holding a blank anywhere: such a value is sent as "-999".
bool IsBlankValue(const wxString& text);
// The number the text begins with (leading blanks, sign, digits, point,
// exponent), 0 when there is none.
double LeadingNumber(const wxString& text);
// "%g" of a number, whatever the locale.
wxString FormatG(double value);
// The conversions to the units the request carries; a blank value is
// returned unchanged.
wxString ToCelsius(const wxString& fahrenheit);
wxString ToMetres(const wxString& feet);
wxString ToMillibars(const wxString& inches);

// The unit-dependent captions (0 metric, anything else imperial).
struct Captions {
    wxString air, sea, waveHeight, swellHeight, pressure, trend;
};
Captions CaptionsFor(int tempUnit, int heightUnit, int presUnit);

// The course of a fix as shown: whole degrees, three digits.
wxString CourseText(double course);

} // namespace wxobs

// ---- Account dialogs ------------------------------------------------------

namespace accountcheck {

// The new password typed twice alike and at least 6 bytes long.
bool NewPasswordAccepted(const wxString& newPassword, const wxString& retyped);
extern const char* const kPasswordRule; // "New must match and have more than 6 characters."

// The index of the item equal to the account without regard to case, or -1.
int FindAccount(const std::vector<wxString>& items, const wxString& account);

extern const char* const kAddressRule;    // the message of a malformed new address
extern const char* const kPasswordNeeded; // the message of an empty current password
// Empty when the change of address can be requested, else the message:
// the address must be one field of the request line (not empty, one "@",
// no blank or control character) and the current password is required.
wxString CheckChangeEmail(const wxString& address, const wxString& password);

} // namespace accountcheck
