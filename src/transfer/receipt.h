// The steps of receiving that both transfer generations take alike, beside
// delivery (delivery.h): received mail, committed whole into a folder of its
// own (".ready", with a note of what it came from under a name that starts
// with a dot, which no received mail has), is placed into the identity's
// folder before anything of it is acknowledged; and an identity whose
// folder cannot take mail is told apart before anything of its mail comes
// down, so that its mail stays on the server.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace receipt {

// Names tried for one mail in the identity's folder: its own, then
// "<name>-1", "<name>-2", ...
inline constexpr int kMaxNamesTried = 10000;

struct Placed {
    // The name of each mail placed in `ready` -> its name in the folder.
    std::map<std::string, std::string> names;
    // "" when all of it went, else what failed and why.
    std::string why;
};

// Moves the mail of `ready` into `folder`, each whole and never over a
// file (a name that is taken gives the next free one), in name order, and
// saves the folder to the disk; then removes `ready` with its note. What
// could not go stays in `ready` for the next transfer, so that a kill or a
// failure leaves each mail in exactly one of the two folders.
Placed Place(const std::string& ready, const std::string& folder);

// "" when `folder` is a folder this program can list and write into, else
// "<folder>: <why>".
std::string CannotTake(const std::string& folder);

// The note of unacknowledged mail: what was placed of a download whose
// acknowledgement the server may not have had, one line per mail
// ("<digest> <size> <listed name>"; listed names hold no blanks). The
// server sends such mail again; it is known by the note, not delivered
// twice, and acknowledged with what comes with it.
std::string UnackedKey(const std::string& digest, int64_t size, const std::string& listed);
// The size and listed name of a note line ("<size> <listed name>"), "" when
// malformed.
std::string ListedOf(const std::string& key);
std::set<std::string> ReadUnacked(const std::string& note);
// An empty note is removed. False when it could not be written.
bool WriteUnacked(const std::string& note, const std::set<std::string>& keys);
// Adds the lines of `ready`'s own note `readyNote` to the note `note`; ""
// or what failed and why.
std::string NoteUnacked(const std::string& ready, const std::string& readyNote, const std::string& note);

} // namespace receipt
