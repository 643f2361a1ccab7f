// The settings snapshots the owner is waiting for, and the snapshot upload
// the robot's mail asked for that waits in the outbox: "xsnapshot.ini" in
// the data folder, kept across runs, since the answer comes with a later
// transfer.
//
// A received snapshot is imported only as the answer to one of the owner's
// own requests: a restore asked of the server (the robot's mailbox answers
// it) or a snapshot sent to the support desk (the desk may send corrected
// settings back). Each request is answered once, and waits at most
// kWaitSeconds from when it was asked: anyone can write the robot's or the
// desk's sender line, so a request that never ends would take whatever
// came later. A request an earlier build noted without its time waits from
// the first read of the file.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <wx/string.h>

namespace snapshotrequests {

// What the owner asked for that a received snapshot may answer.
enum class Request { kRestore, kSupport };

// How long a request waits for its answer: fourteen days. The robot
// answers a restore with the next transfer, but the desk's people answer
// in working days, and a ship on a passage may transfer only every few
// days; two weeks covers a desk's answer over a weekend or a holiday and a
// week between transfers, while a forged answer has only that long.
inline constexpr std::time_t kWaitSeconds = 14 * 24 * 60 * 60;

struct Outstanding {
    bool restore = false; // "Import Snapshot > From Server"
    bool support = false; // "Export Snapshot > To Support"
};

// "xsnapshot.ini" in the data folder.
wxString FileName();

// The requests that wait for their answer (none when the file is not there
// or cannot be read). A request older than kWaitSeconds ends here, said in
// the log; one without a time, or with a time ahead of the clock, gets the
// time of this read, saved. Lines go to `say` (the window's log without
// it).
Outstanding Read(const std::function<void(const wxString& line)>& say = {});
// Notes a request the owner has just queued, with the time; "" when noted,
// else why not.
wxString Asked(Request request);
// Forgets a request once a snapshot answered it; "" when forgotten, else
// why not.
wxString Answered(Request request);

// The request a snapshot from the provider's mailbox `mailbox` ("mailbot"
// or "support", any letter case) answers: a restore is answered by the
// robot, a snapshot sent to support by the support desk. Nothing when the
// owner asked that mailbox for nothing.
std::optional<Request> AnsweredBy(const wxString& mailbox, const Outstanding& outstanding);

// The outbox file of the snapshot upload a received mail asked for, while
// that file is still in the outbox; "" when none waits.
wxString WaitingUpload();
// Notes the outbox file of such an upload; "" when noted, else why not.
wxString UploadWaits(const wxString& outboxFile);

} // namespace snapshotrequests
