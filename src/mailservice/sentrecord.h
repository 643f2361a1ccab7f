// Outbox files that left the outbox but could not be removed afterwards (an
// outbox folder of another user, a file made immutable, a file not in its
// folder or not to be read then: a disk pulled, a folder renamed aside):
// the files the server took, and the mail the outgoing filter refused once
// its notice was delivered. Remembered by path and content in "sent.dat" of
// the transfer folder, so that none is sent again nor noticed again, and
// each is removed once it is there and its folder allows it. A file that
// comes under a remembered path with other content is new mail and goes as
// any other. A file not seen is never what forgets it: an empty folder
// where a pulled stick was looks like an emptied one. An entry is kept
// until its file is seen again and removed, or for kKeepSeconds after it
// was last seen (long enough for a stick to come back); the record holds at most kMaxEntries, the oldest
// pushed out first. Its owner is COutbox (transfer/outbox.h); the makers of
// folders ask it (datafolders.h).
//
// A file that went is also known by what it is where its disk keeps that
// (Identity): renamed or moved within its folder since, it is still the
// file that went, and is removed, never sent again; a copy of the same
// bytes is another file and goes. Each entry is a line
// "[refused:]<digest>@<seconds> <path>"; one known by what it is has a
// second line "<digest>@<seconds> #identity <device>:<inode>:<birth> <path>",
// which a reader of paths alone takes for a path that no file has, keeps
// as it is, and lets age.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <wx/string.h>

class CSentRecord {
public:
    // How a remembered file left the outbox.
    enum class Fate { kSent, kRefused };
    // What a file is, as long as it exists: its disk and its number there,
    // and when it was made where the disk tells (a number given again to a
    // new file is told apart by that). A rename keeps all three.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t birthSeconds = -1; // -1: the disk does not tell
        std::uint32_t birthNanoseconds = 0;
        // Whether its disk keeps it across mounts (KeepsIdentity): only
        // then does the record keep it.
        bool lasting = false;
        // The mount it was read on, while the program runs (0: not known,
        // as for one read back from a file); never kept by the record, nor
        // part of what the file is.
        std::uint64_t mount = 0;
        bool operator==(const Identity& other) const
        {
            return device == other.device && inode == other.inode && birthSeconds == other.birthSeconds &&
                birthNanoseconds == other.birthNanoseconds && lasting == other.lasting;
        }
        // Whether `other` is the same file: the same disk and number, and
        // the same birth where both know it.
        bool Same(const Identity& other) const;
        // "<device>:<inode>:<seconds>.<nanoseconds>" ("-" for a birth not
        // known); read back as lasting.
        std::string Text() const;
        static std::optional<Identity> FromText(const std::string& text);
    };
    // The identity of the file at `path` itself (a link is not followed);
    // nothing when it cannot be asked.
    static std::optional<Identity> IdentityAt(const std::string& path);
    // The same for looking the file up (PathOf, Same) alone: whether its
    // disk keeps it is not asked (`lasting` is false), which spares a look
    // at the disk per file of a listing.
    static std::optional<Identity> IdentityToFind(const std::string& path);
    // Whether the disk of `path` keeps a file's number for as long as the
    // file exists, across unmounting and remounting: a number read today
    // names the same file weeks later. Only the kinds of file system known
    // to do so pass (disks through FUSE, exFAT and FAT number files anew
    // at each mount and are not trusted).
    static bool KeepsIdentity(const std::string& path);

    struct Entry {
        std::string digest; // MD5 of what left
        Fate fate = Fate::kSent;
        // When it was noted, in seconds since 1970: an entry a record of an
        // earlier version holds without one is given the time it was first
        // read, and the record is written with it (Stamped()).
        std::int64_t noted = 0;
        // What the file was, where it went from a disk that keeps it.
        std::optional<Identity> identity;
        bool operator==(const Entry&) const = default;
    };

    // How long an entry is kept while its file is not seen: eight weeks,
    // for a stick pulled on a voyage to come back.
    static constexpr std::int64_t kKeepSeconds = 8 * 7 * 24 * 3600;
    // Lines the record keeps at most: more files than any upload takes away
    // at once. An entry known by what it is takes two (kLinesOfIdentified),
    // so that a reader of paths alone, which keeps this many lines, keeps
    // every one.
    static constexpr std::size_t kMaxEntries = 10000;
    static constexpr std::size_t kLinesOfIdentified = 2;

    explicit CSentRecord(const wxString& transferDir);

    // Reads the record. True when it was read whole, or when there is none
    // (then nothing is remembered); false with the reason when it is there
    // but cannot be read, or does not read whole (cut short, a line that is
    // no entry): it is then never written over, since what it remembered is
    // not known. Entries past kKeepSeconds are left out (Expired() says so),
    // and beyond kMaxEntries the oldest are.
    bool Load(std::string& why);
    // Whether Load left out entries the record on disk still holds: a save
    // then writes it without them.
    bool Expired() const { return m_expired; }
    // Whether Load gave an entry the time of the read (a record of an
    // earlier version): a save writes it down, so that it ages from then.
    bool Stamped() const { return m_stamped; }
    // Whether the record on disk differs from what was read: entries left
    // out or given their time at the read.
    bool OwesSave() const { return m_expired || m_stamped; }
    // How many entries the record forgot since it was read or last saved:
    // for age (kKeepSeconds), and pushed out past kMaxEntries.
    std::size_t ForgottenForAge() const { return m_forgottenForAge; }
    std::size_t PushedOut() const { return m_pushedOut; }
    // How `path` left, when it is remembered with this content (MD5 digest).
    std::optional<Fate> Holds(const std::string& path, const std::string& digest) const;
    bool HoldsPath(const std::string& path) const { return m_sent.count(path) != 0; }
    // How many lines it takes on disk (held within kMaxEntries).
    std::size_t Lines() const { return m_sent.size() + m_byIdentity.size() * (kLinesOfIdentified - 1); }
    // Whether a remembered file lies inside `folder`, by their names alone
    // (the folder may be missing).
    bool RemembersInside(const std::string& folder) const;
    // Remembers `path` as of now, with `identity` where its disk keeps it
    // and tells its birth; beyond kMaxEntries the oldest entry goes.
    void Add(const std::string& path, const std::string& digest, Fate fate = Fate::kSent,
             std::optional<Identity> identity = std::nullopt);
    // The remembered path of the file that is `identity` and went with the
    // bytes of an entry known by what it is; "" when none is. Both are
    // looked up through an index: a listing asks them of every file.
    std::string PathOf(const Identity& identity) const;
    bool HoldsIdentities() const { return !m_byIdentity.empty(); }
    // Whether an entry known by what it is was a file on the disk `device`
    // with the number `inode` (as Identity has them): a file of another
    // disk or number is none of them.
    bool MayBe(std::uint64_t device, std::uint64_t inode) const { return m_byIdentity.count({device, inode}) != 0; }
    // What the file remembered at `path` was, where that is kept.
    std::optional<Identity> IdentityOf(const std::string& path) const;
    // Whether `now`, the file at the path of an entry that was `was`, is
    // another file: on the same disk, another number or another birth. A
    // file on another disk (a stick mounted under another number) is not
    // told apart so.
    static bool AnotherFile(const Identity& was, const std::optional<Identity>& now);
    // Notes `path` again as of now: its file was seen and stays (it
    // cannot be removed, or read), so it is kept as long as it is seen.
    void Renew(const std::string& path);
    void Forget(const std::string& path);
    // The remembered paths.
    const std::map<std::string, Entry>& Entries() const { return m_sent; }
    // How often its entries were changed since it was read (each entry
    // set, renewed or forgotten): a reader that compares two of these
    // counts knows whether anything changed between them without a copy
    // of the entries.
    std::uint64_t Changes() const { return m_changes; }
    // Saves it atomically (an empty record is removed); false with the
    // reason, also when the record could not be read or a path could not
    // be read back from it.
    bool Save(std::string& why);
    const std::string& Path() const { return m_path; }

private:
    // Leaves out the entries past kKeepSeconds and, beyond kMaxEntries, the
    // oldest.
    void Bound();
    // What was read is on disk now: nothing is owed, nothing forgotten since.
    void Written();
    // Sets the entry of `path`, and forgets one, keeping the index of
    // identities with m_sent.
    void Put(const std::string& path, const Entry& entry);
    std::map<std::string, Entry>::iterator Erase(std::map<std::string, Entry>::iterator it);
    void Unindex(const std::string& path, const Entry& entry);
    // The index anew from m_sent (after a read).
    void Reindex();

    std::string m_path;
    std::map<std::string, Entry> m_sent; // path -> what left
    // Device and number of each entry known by what it is -> its path.
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::string> m_byIdentity;
    bool m_readable = false;
    bool m_expired = false;
    bool m_stamped = false;
    std::size_t m_forgottenForAge = 0, m_pushedOut = 0;
    std::uint64_t m_changes = 0;
};
