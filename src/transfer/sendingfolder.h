// What the sending folder of a file-transfer account holds to send: one
// listing for the upload, for the question whether there is anything to
// send, and for the immediate folder's watch. A file still being written
// (a copy, an export, a download written aside and renamed at its end) is
// not taken until it is whole: it goes with a later transfer, in one piece.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>
#include <wx/string.h>

namespace sendingfolder {

// A file of a sending folder as the listing saw it.
struct File {
    std::string path;
    long long size = 0;
    long long mtimeNs = 0; // its modification time, in nanoseconds
    unsigned long long dev = 0, ino = 0;
};

struct Listing {
    // Every regular file under the folder (its own and its folders' below,
    // links never followed) whose name matches the mask ("*" when empty),
    // in listing order; the empty file that holds a name for a file being
    // placed, and an attachment decoder's staging, are none.
    std::vector<File> files;
    // The symbolic links met, to a file or a folder: neither sent nor
    // followed.
    std::vector<std::string> links;
};

// Lists `folder` (UTF-8) with `mask`, stopping once `most` files are found.
Listing List(const std::string& folder, const wxString& mask, std::size_t most = static_cast<std::size_t>(-1));

// Whether the listed `file` is still being written: its time lies within
// the settle time of now (transferlimits::kSendingFileSettle), or a process
// of this user holds it open for writing. For each of `files`, in order;
// the processes are swept once, and only for files that lie still.
std::vector<bool> StillWritten(const std::vector<File>& files);

// The files of `folder` that go now (whole), those left for a later
// transfer because they are still being written, and the links met.
struct Ready {
    std::vector<std::string> files, written, links;
};
Ready Settled(const std::string& folder, const wxString& mask);

// Whether some enabled sending account holds a file that goes now; how
// many such files there are, a file counted once for each account whose
// folder and mask take it (as the batch carries them).
bool AnyToSend();
int CountToSend();

// A test knob: the settle time instead of transferlimits::kSendingFileSettle
// (the tests write files whole at once; a test of a file still written
// sets the real one again).
void SetSettleTime(std::chrono::milliseconds settle);
std::chrono::milliseconds SettleTime();

} // namespace sendingfolder
