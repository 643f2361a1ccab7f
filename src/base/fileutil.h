// File helpers shared by every store: owners of open files and descriptors
// (opened close-on-exec), atomic replacement of a file and syncing to the
// disk, exclusive creation and publishing under a free name, private
// folders, whole-file reads, sizes and the transfer's checksum, safe base
// names for names from outside and paths inside a folder, joining and
// splitting paths. Also the one place where text crosses between wxString
// and UTF-8 bytes (ToUtf8, FromUtf8, and TextAsUtf8 for outside bytes that
// may not be UTF-8).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <wx/string.h>

namespace fileutil {

// The owner of a descriptor: it closes the descriptor when it goes, when it
// is given another, and on every path out of a scope, an exception's
// included. -1 is none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Hands the descriptor over (to a stream that closes it, or to a close
    // whose result counts); the owner holds none afterwards.
    int Release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// open(2) with close-on-exec added to `flags`, so that no program started
// while it is open inherits it. Holds -1 (errno set) when it fails.
UniqueFd OpenFd(const std::string& path, int flags, int mode = 0);

// Opens `path` for reading only when the name is a regular file itself:
// never through a symbolic link (O_NOFOLLOW: errno ELOOP), and checked on
// the opened descriptor (fstat), so that a name swapped after it was
// listed for a link, a folder or a device is not read (errno ELOOP,
// EISDIR or EINVAL). Holds -1 when it is not opened.
UniqueFd OpenRegular(const std::string& path);

// The owner of a stdio file: closed when it goes.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// fopen with close-on-exec ("e" added to `mode`, e.g. "rb"); null (errno
// set) when it fails.
UniqueFile OpenFile(const std::string& path, const char* mode);

// Whether a write waits until its data and its name are on the disk.
enum class Sync {
    Yes,
    // For a file that nothing reads back after a crash: a reader still
    // sees the old content or the new one whole, but a crash may lose both.
    No,
};

// Write `data` to a temporary file beside `path` ("<path>.<pid>-<n>.tmp"),
// flush, fsync (unless Sync::No), and rename it over `path`, then fsync the
// folder (unless Sync::No).
// `mode` is applied to the new file (e.g. 0600 for files holding secrets).
// On failure the old file is untouched, the temporary file is removed and
// errno says why.
bool WriteFileAtomic(const std::string& path, std::string_view data, int mode = 0644, Sync sync = Sync::Yes);

// Removes from `folder` the temporary files that WriteFileAtomic left there
// when its process was killed before the rename ("<name>.<pid>-<n>.tmp"),
// for the names that `which` accepts. A file is removed only when the
// process that wrote it is gone: no live writer, in this process or in
// another, ever loses its file. Returns the number removed.
int RemoveAtomicLeftovers(const std::string& folder, const std::function<bool(std::string_view name)>& which);

// fsync an existing file and the folder that holds it; false on failure.
bool SyncFile(const std::string& path);
// fsync the folder that holds `path`, so that a new name in it (a rename
// or a link) lasts; false on failure.
bool SyncFolderOf(const std::string& path);

// Writes all of `data` to the descriptor, carrying on after short writes
// and interrupted calls; false when a write fails.
bool WriteAll(int fd, std::string_view data);

// Empties the open file in place and counts it for that file (its device
// and inode) in this process, before it is emptied: a reader that holds the
// same file learns from TimesEmptied that what it read before is gone,
// however far the file has grown again by its next look. False (errno set)
// when the file could not be emptied.
bool EmptyInPlace(int fd);
// How many times EmptyInPlace emptied the file `fd` refers to; 0 when never
// (or when `fd` cannot be looked at).
uint64_t TimesEmptied(int fd);

// Gives the complete file `temp` the name `final` unless a file of that name
// exists, on every disk the user may pick: a rename that never replaces;
// where the disk has none, a hard link and the removal of `temp`; where it
// has neither (exFAT through FUSE, a network share without hard links), an
// empty file created exclusively under `final` and `temp` renamed over it.
// That third way first notes the placing beside `final` (a hidden
// ".placing-" file naming the process by its number, its start and the
// boot, the name and the written file), so that the empty file is never
// taken for a placed one (PlacingUnderWay) and the note is gone once the
// rename is done. False with errno EEXIST when the name is taken; `temp` is
// then left as it is.
bool PublishExclusive(const std::string& temp, const std::string& final);
// One more name `to` for the file `from` (a hard link, which never replaces
// a file): where the caller keeps the file under both names. False (errno
// set: EEXIST when the name is taken) where it could not be made; a disk
// without links refuses it, and the caller then places a copy by
// PublishExclusive.
bool LinkExclusive(const std::string& from, const std::string& to);
// Whether the disk refused each way of naming a file without replacing one
// (the errno of a failed PublishExclusive): words for the user then say
// that the disk of the folder refused to name the file.
bool DiskRefusesNaming(int error);
// Whether `path` is the empty file a PublishExclusive of the third way
// holds its name with: a placing under way (in this process or a live
// other), or one a kill broke off between the empty file and the rename.
// Such a one is settled here: the empty file and the note go, and the
// written file stays where the kill left it, for its writer to place again
// or clear as it clears what a kill left before naming; true is returned
// then too, since `path` holds no placed file. A reader of a folder that
// such placings fill (a mailbox, the outbox) leaves out an empty file for
// which this is true. A note is trusted only while the process it names is
// the one that wrote it (the same start in the same boot: a process given
// the same number later is not its writer). No settling ever removes a
// file that holds something: the empty file is taken aside under a name of
// its own first, and a file a writer placed under the name in that instant
// goes back under it.
bool PlacingUnderWay(const std::string& path);
// Settles every placing in `folder` a kill broke off, whatever step it had
// reached: a note whose file was placed before the kill (or never made)
// goes, a name still held by an empty file is freed as PlacingUnderWay does,
// and what a killed settling took aside goes (an empty file, a note) or back
// under its name. Placings under way are left alone. How many were settled.
// For the next transfer into a folder, and a reader's look at one. A
// written file for which `leftOver` is true is one no writer places again
// (a mail whose sender was told nothing sends it anew): it goes with the
// placing a kill broke off; any other stays for its writer.
int SettlePlacings(const std::string& folder, const std::function<bool(const std::string& written)>& leftOver = {});
// Whether `name`, met in a folder, is one SettlePlacings acts on (a
// placing's note, or what a note's write or a settling left of one): a
// folder that holds no such name has nothing for it to settle.
bool SettlesPlacing(std::string_view name);
// Test knob: the calls of PublishExclusive, the rename that never replaces
// and the link (0 or -1 with errno, as the system's), replaced to stand
// for a disk that refuses them, and the rename over the empty file (to
// stand for a kill right before it); nullptr restores the system's.
using PlacingCall = int (*)(const char* from, const char* to);
void SetPlacingCalls(PlacingCall link, PlacingCall renameNoReplace, PlacingCall renameOver = nullptr);
// Test knob: called after each step of the third way ("noted", "held",
// "renamed") and of a settling ("judged": a placing found broken off,
// "taken-aside": its empty file renamed aside), where a test stands for a
// kill (a throw) or runs another placing at that moment; nullptr for none.
using PlacingStep = void (*)(const char* step);
void SetPlacingStep(PlacingStep step);
// PublishExclusive under the first name of `nameFor(0)`, `nameFor(1)`, ...
// (at most `attempts` of them) that no file has. The name given, or "" when
// every name was taken or a name could not be given for another reason
// (errno set); `temp` is then left as it is.
std::string PublishFirstFree(const std::string& temp, const std::function<std::string(int)>& nameFor, int attempts);

// Read a whole file; nullopt when it cannot be opened or read, with the
// system's error number of the call that failed in `error` when given.
std::optional<std::string> ReadFile(const std::string& path, int* error = nullptr);

// Size in bytes of a readable regular file, -1 when missing or unreadable.
int64_t FileSize(const wxString& path);

// The 16-bit checksum the transfer and its server give a file: the bytes
// added up, the sum folded twice into 16 bits (carry added back). With
// `size`, the bytes read as well. False when the file cannot be read; the
// short form then leaves `sum` 0.
bool FoldedSum16(const wxString& path, uint32_t& sum, int64_t& size);
bool FoldedSum16(const wxString& path, uint32_t& sum);

// Create `path` exclusively (O_EXCL) with `mode` and return its descriptor,
// or -1 (errno set) when it exists or cannot be created.
int CreateExclusive(const std::string& path, int mode = 0600);
// CreateExclusive for a file written aside before it gets its name: the
// writer holds it (an exclusive flock, which the system lets go when the
// process ends, also on a FUSE disk) for as long as `hold` is open, a second
// descriptor of the same open file that the caller closes only once the
// file is placed or removed; closing the descriptor returned alone keeps
// the hold. -1 (errno set, `hold` -1) as CreateExclusive.
int CreateExclusiveHeld(const std::string& path, int mode, int& hold);
// Removes each file of `folder` that a kill left written aside: a regular
// file of this user whose name `ours` takes and that no writer holds (a
// hold taken here without waiting). Links are never followed, nothing else
// is touched. How many were removed.
int RemoveUnheld(const std::string& folder, const std::function<bool(std::string_view name)>& ours);

// Reduce a name that came from outside to a base name that is safe to join
// to a folder: path separators, control characters (C0, DEL, and C1 as
// UTF-8 writes them) and leading dots are removed, "." and ".." give the
// empty name. Returns "" when nothing is left.
std::string SafeBaseName(std::string_view name);

// Cuts a UTF-8 text to at most `bytes` bytes, never inside a character.
std::string CutUtf8(const std::string& text, size_t bytes);

// The file name a clash gives the n-th other file of `name`: "name (n).ext"
// for n > 0, the name part shortened so that the whole still fits a file
// name (255 bytes: a clash of two long names must not lose the second
// file); a name without a usable extension gets the number at its end. The
// name itself for n == 0.
std::string NumberedName(const std::string& name, int n);

// True when `name` is usable as a single path component as it stands
// (not empty, no "/" or "\\", no control characters, no leading ".").
bool IsSafeBaseName(std::string_view name);

// The folder `path` names, with every symbolic link on the way resolved,
// when nobody but this user (and the system) can change what it names:
// each link followed and each folder on the way is this user's or the
// system's, and a folder that others may write to (all, or a group other
// than the user's own) keeps what is others' (sticky). Nothing otherwise,
// or when a part of it is missing. Then neither `path` nor the path given
// back (which holds no link) can be turned elsewhere by another user
// between this check and its use.
std::optional<std::string> FolderOnlyTheUserChanges(const std::string& path);

// True when `path` lies inside `folder` once both are made absolute and
// normalised (no symbolic links are followed).
bool IsInside(const std::string& folder, const std::string& path);

// Convert between wxString and UTF-8 bytes. ToUtf8 leaves the string
// untouched (the toolkit's own conversion stores a cached copy inside it),
// so one string may be converted by several threads at once.
std::string ToUtf8(const wxString& s);
inline wxString FromUtf8(std::string_view s) { return wxString::FromUTF8(s.data(), s.size()); }

// Bytes from outside as UTF-8: as they stand when they are valid UTF-8,
// otherwise read as Latin-1 (one character per byte).
std::string TextAsUtf8(std::string_view bytes);

// The folder part of a path: all before its last name, without the "/"
// between ("/" for "/name", "" for a name alone).
std::string FolderOf(const std::string& path);
wxString FolderOf(const wxString& path);

// Join a folder and a name with exactly one "/".
std::string JoinPath(const std::string& folder, const std::string& name);

} // namespace fileutil
