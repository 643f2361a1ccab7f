// The steps of receiving that both transfer generations take alike, beside
// delivery (delivery.h): received mail, committed whole into a folder of its
// own (".ready", with a note of what it came from under a name that starts
// with a dot, which no received mail has), is placed into the identity's
// folder before anything of it is acknowledged; and an identity whose
// folder cannot take mail is told apart before anything of its mail comes
// down, so that its mail stays on the server.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
// ("<digest> <size> <listed name>"). The server sends such mail again; it
// is known by the note, not delivered twice, and acknowledged with what
// comes with it.
std::string UnackedKey(const std::string& digest, int64_t size, const std::string& listed);
// The size and listed name of a note line ("<size> <listed name>"), "" when
// malformed.
std::string ListedOf(const std::string& key);

// The two generations of the transfer, each of which settles with the
// server the mail it received itself.
enum class Generation { kBlock, kPerMessage };

// What a note of received mail holds, read whole: its lines, or why it
// does not read whole. A note that is not there holds nothing and reads.
struct NoteRead {
    std::set<std::string> keys;
    std::string why; // "" when it read whole
};

// The received side's files of one identity, for both generations, named
// and read here alone:
//
//   block        <download>.bz2     the batch as it comes down, and
//                <download>         decompressed
//                <download>.ready   mail committed whole, with ".batch"
//                                   (the sum of the batch it came from)
//                                   and ".received" (its lines)
//                <download>.stage   an extraction on its way
//                .<folder>.batch.unacked   beside the identity's folder
//   per message  .<folder>.ready    a window committed whole, with
//                                   ".window" (its lines)
//                .<folder>.stage    a window on its way
//                .<folder>.unacked  beside the identity's folder
//
// (<download> is the identity's block download in the transfer folder,
// <folder> the identity's folder of received mail; no identity's folder
// starts with a dot, so none of these is ever taken for one.) A note that
// is there but does not read whole (it cannot be opened or read, is a
// folder, is empty where it is never written empty, is cut short or holds
// a line that is none of its own) is never taken as empty and never
// written over: what waits on it waits, named, until it reads.
class Files {
public:
    Files(std::string identityFolder, std::string download);

    const std::string& IdentityFolder() const { return m_folder; }
    std::string Committed(Generation g) const;
    std::string Stage(Generation g) const;
    std::string Unacked(Generation g) const;
    // The note in a committed folder of what it holds, as the note of
    // unacknowledged mail takes it (written into the stage folder under
    // its name before the folder is committed).
    std::string CommittedNote(Generation g) const;
    static const char* CommittedNoteName(Generation g);
    // The note in a committed block folder of the batch's sum.
    std::string BatchNote() const;
    static const char* BatchNoteName();

    NoteRead ReadUnacked(Generation g) const;
    NoteRead ReadCommittedNote(Generation g) const;
    // The sum the committed block folder names: nothing in a folder an
    // earlier version committed without it, and nothing with `why` where
    // the note does not read whole.
    std::optional<long> ReadBatchSum(std::string& why) const;

    // The first note of either generation that is there but does not read
    // whole, "<path> (<why>)"; "" when each one there reads.
    std::string Unreadable() const;
    // Which generation's mail waits to be settled with the server: a block
    // batch begun (the server holds it until its "ACK", and would send its
    // mail again after the other generation took it), mail committed and not
    // yet placed, or placed while the server may not have had its "ACK"
    // (block first where both wait); nothing when none waits.
    std::optional<Generation> Waiting() const;

    // Adds the lines of the committed folder's note to the note of
    // unacknowledged mail; "" or what failed and why.
    std::string NoteCommitted(Generation g) const;
    // Keeps in the note of unacknowledged mail only the lines `keep` holds
    // (the note goes once none is left); "" or what failed and why. A note
    // that does not read whole stays as it is.
    std::string KeepUnacked(Generation g, const std::function<bool(const std::string&)>& keep) const;

private:
    // Whether mail of the generation `g` waits so.
    bool Waits(Generation g) const;
    // A name beside the identity's folder: "." + its name + `suffix`.
    std::string Beside(const char* suffix) const;
    std::string m_folder, m_download;
};

} // namespace receipt
