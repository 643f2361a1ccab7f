// The device dialers as the server link sees them. The link never names a
// dialer class: it asks this factory for the dialer registered under the
// connection profile's "ipproto" word ("at", "zib", "ccp", "maxwell"),
// builds it for one dial or one hang-up and drops it afterwards. The
// dialers register themselves at start-up; tests register recorders.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <wx/string.h>

#include "settings/init.h"

class CIPGlue;

// One dial or hang-up through a device on the local network.
class DeviceDialer {
public:
    virtual ~DeviceDialer() = default;
    // Raises the link. An empty host and port 0 take the device address
    // from the connection profile. Returns true once the network is up;
    // every failure is thrown through the owner's AbortWithError.
    virtual bool Dial(CInit& init, const wxString& host, int port) = 0;
    // Drops the link; the dialer's own result.
    virtual bool Hangup(CInit& init) = 0;
};

// Builds a dialer for one operation. `owner` is the link that dials (its
// Log, Sleep and AbortWithError serve the dialer); `cancel` is the owner's
// cancel flag, set by other threads to stop every wait.
using DialerMaker = std::function<std::unique_ptr<DeviceDialer>(CIPGlue& owner, std::atomic<bool>* cancel)>;

namespace DialerFactory {

// Registers (or replaces) the maker of a dialer name. Thread-safe.
void Register(const std::string& name, DialerMaker maker);
// Removes a name; tests use it to restore the registry.
void Unregister(const std::string& name);
bool IsRegistered(const std::string& name);
// A new dialer of that name, or null when none is registered (the link
// then has no device to dial that type with).
std::unique_ptr<DeviceDialer> Create(const std::string& name, CIPGlue& owner, std::atomic<bool>* cancel);

} // namespace DialerFactory
