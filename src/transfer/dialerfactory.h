// The device dialers as the server link sees them. The link never names a
// dialer class: it asks this factory for the dialer registered under the
// connection profile's "ipproto" word ("at", "zib", "ccp", "maxwell"),
// builds it for one dial or one hang-up and drops it afterwards. The
// dialers register themselves at start-up; tests register recorders.
//
// A call a device raised is ended with what it was dialled with: the dial
// notes its DeviceCall (the dialer, the device's address and chats as the
// connection table gave them, the link's settings) for the process, and
// every hang-up of that call uses the note, whatever the connection table
// (a new one the server sent meanwhile) or the settings became since.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <wx/string.h>

#include "settings/init.h"
#include "transfer/transfersettings.h"

class CIPGlue;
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
};

// One dial or hang-up through a device on the local network.
class DeviceDialer {
public:
    virtual ~DeviceDialer() = default;
    // Raises the link. An empty host and port 0 take the device address
    // from the connection profile. Returns true once the network is up;
    // every failure is thrown through the owner's AbortWithError.
    virtual bool Dial(CInit& init, const wxString& host, int port) = 0;
    // Drops the call with what `call` holds (its settings, not the owner's);
    // the dialer's own result.
    virtual bool Hangup(const DeviceCall& call) = 0;
};

namespace DialerFactory {

// Registers (or replaces) the maker of a dialer name. Thread-safe.
void Register(const std::string& name, DialerMaker maker);
// Removes a name; tests use it to restore the registry.
void Unregister(const std::string& name);
bool IsRegistered(const std::string& name);
// A new dialer of that name, or null when none is registered (the link
// then has no device to dial that type with).
std::unique_ptr<DeviceDialer> Create(const std::string& name, CIPGlue& owner, std::atomic<bool>* cancel);
// The maker registered under a name; empty when none is.
DialerMaker Find(const std::string& name);

} // namespace DialerFactory

namespace devicecall {

// The device of the settings' connection type as the connection table has
// it now; none when the type names no device address. The maker is empty
// when no dialer is registered under the type's word.
std::optional<DeviceCall> Read(CInit& init, std::shared_ptr<const TransferSettings> settings);

// The device's try count and socket time-out: the type's connect timeout,
// else the general one, else 90 seconds, so that no wait is without a limit.
int ConnectTimeout(CInit& init, const TransferSettings& settings);

// A dial through a device begins: from now on `call` is the call a hang-up
// ends, until one confirms it. Returns the call's number.
std::uint64_t Dialled(DeviceCall call);
// The call noted at the last dial, while no hang-up confirmed its end, and
// its number.
std::optional<DeviceCall> Current(std::uint64_t* number = nullptr);
// The number of the noted call (0: none).
std::uint64_t CurrentNumber();
// True once a hang-up confirmed the end of the call of that number.
bool Ended(std::uint64_t number);

// One hang-up of a device call at a time. A hang-up that comes while
// another runs waits for it and answers by its outcome, sending nothing
// itself (two hang-ups at once would cross on the one device connection).
class HangUpTurn {
public:
    HangUpTurn();
    ~HangUpTurn();
    HangUpTurn(const HangUpTurn&) = delete;
    HangUpTurn& operator=(const HangUpTurn&) = delete;

    // The outcome of the hang-up this one waited for; none when this one
    // has the turn and is to hang up itself.
    std::optional<bool> Joined() const { return m_joined; }
    // This turn's outcome; a confirmed end of the noted call of `number`
    // (0: none) forgets the call.
    void Outcome(bool confirmed, std::uint64_t number);

private:
    std::optional<bool> m_joined;
    bool m_outcome = false;
};

} // namespace devicecall
