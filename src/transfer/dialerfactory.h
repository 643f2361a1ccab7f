// The device dialers as the server link sees them. The link never names a
// dialer class: it asks this factory for the dialer registered under the
// connection profile's "ipproto" word ("at", "zib", "ccp", "maxwell"),
// builds it for one dial or one hang-up and drops it afterwards. The
// dialers register themselves at start-up; tests register recorders.
//
// A call a device raised is ended with what it was dialled with: the dial
// notes its DeviceCall with the call's owner (transfer/devicecall.h), and
// every hang-up of that call uses the note, whatever the connection table
// (a new one the server sent meanwhile) or the settings became since.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <wx/string.h>

#include "settings/init.h"
#include "transfer/devicecall.h"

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
