// What a device dialer needs of the link that owns it: the application log,
// a pause that the link's thread may take, the error exit that closes the
// link and throws, the link's cancel flag and the link's copy of the
// settings.
#pragma once

#include <memory>
#include <wx/string.h>

#include "transfer/transfersettings.h"

class CIPDialOwner {
public:
    virtual ~CIPDialOwner() = default;
    // One line into the application log, with the default source.
    virtual void Log(const wxString& text) = 0;
    virtual void Sleep(int milliseconds) = 0;
    // Closes the owner's link (hanging up where the link says so) and
    // throws the link's exception with the text. Never returns.
    [[noreturn]] virtual void AbortWithError(const wxString& text) = 0;
    // True once another thread asked the owner's waits to stop.
    virtual bool IsCancelled() const = 0;
    // The settings the dialer reads: a link's own copy. An owner that is no
    // link hands out a copy of the current settings, taken at the call.
    virtual std::shared_ptr<const TransferSettings> Settings() const;
    // True when a hang-up the device did not confirm leaves the device
    // connection open, so that the device can be asked again on it, and a
    // hang-up that finds the connection gone (closed by the device, or by an
    // error of the link) makes it again (the held link, once up).
    // Otherwise every hang-up closes it, and one without it does nothing.
    virtual bool KeepsDeviceAfterFailedHangup() const { return false; }
};
