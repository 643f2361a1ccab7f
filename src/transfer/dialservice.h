// The operating system's PPP dial-up as the server link sees it. The link
// dials through it when the connection type must be dialled and its profile
// names no dialling device. One dial-up is remembered per process, so that
// any link (also one built only to hang up) can stop it.
#pragma once

#include <string>

class CIPGlue;

class DialServiceBackend {
public:
    virtual ~DialServiceBackend() = default;
    // Raises the dial-up for the link, taking the credentials from the
    // settings and the connection table. True once it is up (or was up
    // already); false, doing nothing, while another dial-up is remembered.
    // Failures are thrown as CBlockingSocketException.
    virtual bool Dial(CIPGlue& link) = 0;
    // Stops the remembered dial-up and forgets it once it has ended; false
    // when none is remembered. A refused stop, or one the dial-up has not
    // finished within the bound, is thrown, and the dial-up stays
    // remembered (up, as far as anyone can tell) for the next hang-up.
    virtual bool HangUp() = 0;
    // True while a dial-up is remembered.
    virtual bool IsRemembered() = 0;
    // Forgets the remembered dial-up without stopping it (it then stays up).
    virtual void Forget() = 0;
    // True when the remembered dial-up is connected.
    virtual bool IsConnected() = 0;
    // The link is going: release what it holds of the dial-up (the device
    // lock it created, the log follower it started).
    virtual void LinkDestroyed(CIPGlue& link) {}
    // What names the dial-up that runs now, to find it again from a later
    // run of the program (nothing secret); empty when none.
    virtual std::string Holder() { return {}; }
    // Remembers the dial-up `holder` names, where it still runs, as the
    // one this process started: true then.
    virtual bool Adopt(const std::string& holder) { return false; }
};

// The process's dial service. Until one is installed, a service that has
// nothing to dial: Dial and HangUp return false.
DialServiceBackend& GetDialService();
// Installs a service (the application at start-up, tests their recorders);
// null restores the default. The caller keeps ownership.
void SetDialService(DialServiceBackend* service);
