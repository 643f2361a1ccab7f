// The one rule for every file the program saves whole from what it read
// (the settings file, the INI files, the private .dat stores): a file that
// exists but cannot be read is never written over. A store that could not
// read its file holds defaults, and saving them would replace the user's
// settings, accounts or records (a file left behind by a run as another
// user, for one).
//
// A store asks at load (`LoadRefused`) and again at every save
// (`MaySave`). The user is told once per file in the process which file
// cannot be read and why, and that nothing will be saved to it until it
// can be read (a store loaded once per run says what holds for it
// instead). A file that is not there is no refusal: it is made at the
// first save, as always.
#pragma once

#include <optional>
#include <string>
#include <wx/string.h>

namespace storeguard {

// Why the file at `path` exists and cannot be read ("Permission denied");
// nothing when it can be read or is not there.
std::optional<std::string> WhyUnreadable(const std::string& path);

// For a load: true when the file exists and cannot be read; the store then
// loads nothing and must not save. Said once. Until a later load reads the
// file, MaySave refuses it in the whole process.
bool LoadRefused(const std::string& path);
// The same, giving why the file could not be read; `consequence` takes the
// place of the usual last sentence of what the user is told when given.
std::optional<std::string> LoadRefusal(const std::string& path, const wxString& consequence = wxString());

// For a save: false when the file exists and cannot be read now, or when
// the last load of it in this process could not read it (whatever was
// loaded then is not what the file holds). Said once.
bool MaySave(const std::string& path);

// The words that say it: "Could not read <path>: <why>." and the
// consequence (by default, that nothing will be saved to the file until it
// can be read).
wxString UnreadableText(const std::string& path, const std::string& why, const wxString& consequence = wxString());

} // namespace storeguard
