// Every call the process may have up, and their only owner: what each was
// dialled with (a device: its kind and dialer, address, chats and the
// link's settings; or the operating system's dial-up), and one state:
//
//   none      nothing this program dialled is up, as far as it knows;
//   dialled   a dial began and no hang-up has confirmed its end;
//   in doubt  a hang-up was tried and not confirmed, or the program ended
//             before one confirmed it (read back at the next start).
//
// A call is in doubt only once a dial order went out, or the device
// reported a call (`Ordered`): a dial that never reached its device leaves
// nothing behind when its hang-up cannot reach it either. A new dial never
// takes the place of a call that may still be up, through the same device
// or another: each is kept, with what it was dialled with, until a hang-up
// of that call is confirmed (or the device it went through confirmed the
// end of a call: it has none up). The note is kept in a file of the data
// folder (`KeepNoteIn`) so that the next start, also after a crash, knows
// every call that may still be up; the file holds nothing secret (never a
// password): a hang-up of a call read back takes the secrets from the
// settings at that time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <wx/string.h>

#include "settings/dialchat.h"
#include "transfer/transfersettings.h"

class CIPGlue;
class CInit;
class DeviceDialer;

// Builds a dialer for one operation. `owner` is the link that dials (its
// Log, Sleep and AbortWithError serve the dialer); `cancel` is the owner's
// cancel flag, set by other threads to stop every wait.
using DialerMaker = std::function<std::unique_ptr<DeviceDialer>(CIPGlue& owner, std::atomic<bool>* cancel)>;

// A connection type's device as a dial or a hang-up uses it.
struct DeviceCall {
    std::string kind;  // the type's "ipproto" word
    DialerMaker maker; // the dialer registered under it when read
    // The settings the dialer reads (passwords, the address override).
    std::shared_ptr<const TransferSettings> settings;
    DialChat dialChat; // its "$" words put in
    wxString hangupChat;
    wxString address; // the table's; the settings' override applies over it
    int port = 0;
    int connectTimeout = 90; // seconds: the device's try count
    // Noted at a dial of this process (a call that may be up), rather than
    // read as things stand now for a hang-up with no dial to go by.
    bool dialled = false;
    // The dial order went out, or the device reported a call.
    bool ordered = false;
    // The call of the operating system's dial-up (no device), and what
    // names the dial-up to find it again from a later run.
    bool service = false;
    std::string holder;
};

namespace devicecall {

enum class State { kNone, kDialled, kInDoubt };

// The device of the settings' connection type as the connection table has
// it now; none when the type names no device address. The maker is empty
// when no dialer is registered under the type's word.
std::optional<DeviceCall> Read(CInit& init, std::shared_ptr<const TransferSettings> settings);

// The device's try count and socket time-out: the type's connect timeout,
// else the general one, else 90 seconds, so that no wait is without a limit.
int ConnectTimeout(CInit& init, const TransferSettings& settings);

// A dial through a device begins: from now on `call` is a call a hang-up
// ends, until one confirms it. Returns the call's number.
std::uint64_t Dialled(DeviceCall call);
// The operating system's dial-up was started (or found up) with `settings`;
// `holder` names it (DialServiceBackend::Holder).
std::uint64_t DialledThroughService(std::shared_ptr<const TransferSettings> settings, std::string holder);
// The dial order of the device call of the last dial went out, or its
// device reported a call.
void Ordered();
// The call noted at the last dial while it is noted, and its number.
std::optional<DeviceCall> Current(std::uint64_t* number = nullptr);
// The noted call of that number; none once it is forgotten.
std::optional<DeviceCall> Find(std::uint64_t number);
// The numbers of the noted device calls, the last dial's first.
std::vector<std::uint64_t> DeviceCalls();
// The numbers of the calls in doubt, the last dial's first.
std::vector<std::uint64_t> CallsInDoubt();
// The number of the dial-up's noted call (0: none).
std::uint64_t ServiceNumber();
// In doubt while any call is; else dialled while any is noted.
State CurrentState();
bool InDoubt();
// The call of that number is noted and in doubt.
bool InDoubt(std::uint64_t number);
// True once a hang-up confirmed the end of the call of that number.
bool Ended(std::uint64_t number);
// A hang-up of the call of `number` was confirmed (its note goes, with the
// note of every other call through the same device) or not (a call whose
// dial order went out is in doubt; one whose order never went out is
// forgotten). Another call's note is left as it is.
void Confirmed(std::uint64_t number);
void Unconfirmed(std::uint64_t number);
// A hang-up of the dial-up with no noted call of its own that was not
// confirmed: the dial-up is noted in doubt with `settings`.
void ServiceUnconfirmed(std::shared_ptr<const TransferSettings> settings);
// True while a hang-up holds its turn. Any thread.
bool HangingUp();
// The calls in doubt were just asked once more for a dial the user asked
// for (the start's own road): that dial goes on without asking them again.
// Taken by the next dial; a new note drops it.
void AskedForTheNextDial();
bool TakeAskedForTheNextDial();
// A noted call in words for the log: "the device <name> at host:port",
// "the dial-up <connection>"; with 0, the call of the last dial.
wxString Describe(std::uint64_t number = 0);

// Keeps the note in `file` from now on and reads the one an earlier run
// left (each call read back is in doubt): a line for each that says so,
// also written to the application log; empty when there was none.
wxString KeepNoteIn(const std::string& file);
// The file of the data folder that keeps the note.
std::string NoteFile(const std::string& dataDir);
// Forgets the noted calls and stops keeping them in a file (tests).
void Reset();

// One hang-up of a device call at a time. A hang-up that comes while
// another of the same call runs waits for it and answers by its outcome,
// sending nothing itself (two hang-ups at once would cross on the one
// device connection); one that comes while a hang-up of another noted call
// runs waits for that one to end and then takes its own turn.
class HangUpTurn {
public:
    // `number`: the noted call this hang-up ends (0: none noted).
    explicit HangUpTurn(std::uint64_t number);
    ~HangUpTurn();
    HangUpTurn(const HangUpTurn&) = delete;
    HangUpTurn& operator=(const HangUpTurn&) = delete;

    // The outcome of the hang-up this one waited for; none when this one
    // has the turn and is to hang up itself.
    std::optional<bool> Joined() const { return m_joined; }
    // This turn's outcome for the noted call of `number` (0: none):
    // Confirmed or Unconfirmed.
    void Outcome(bool confirmed, std::uint64_t number);

private:
    std::optional<bool> m_joined;
    bool m_outcome = false;
};

} // namespace devicecall
