// The held external link: a server link that opens the network as the
// connection settings say, logs in and then stays, keeping the link up for
// other programs, until its owner ends it. Dial, login and goodbye run on
// the link's own thread while the caller waits; ending the thread closes
// the link there (hanging up a link it dialled). The owner joins the thread
// and deletes the object; it never deletes itself. The link lives in a state
// the thread shares: a thread still running after the destructor's join
// bound closes it on its own when it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <wx/string.h>

#include "base/ownedthread.h"
#include "transfer/ipglue.h"

class CExternalDialerThread {
public:
    static constexpr const char* kHangUpNotConfirmed = CIPGlue::kHangUpNotConfirmed;

    // No event window; appends to the application log. The thread starts
    // idling at once.
    CExternalDialerThread();
    // Ends and joins the thread (within the join bound); the link goes with
    // the thread (gateway signal 2).
    ~CExternalDialerThread();
    CExternalDialerThread(const CExternalDialerThread&) = delete;
    CExternalDialerThread& operator=(const CExternalDialerThread&) = delete;

    // Opens the network and the server connection and logs in with the
    // control port's login override when one is set (and clears it), else
    // with the gateway account. False with the reason in `message`.
    bool DialAndLogin(wxString& message);
    // Says goodbye to the server; the link stays open. False with the
    // reason in `message`.
    bool Disconnect(wxString& message);
    // True once Disconnect ran, whatever its result.
    bool SaidGoodbye() const { return m_saidGoodbye; }
    // Closes the server connection and hangs up what this link dialled
    // (nothing where the network stays open): true once the device or the
    // dial-up confirmed it. False, with kHangUpNotConfirmed in `message` (and
    // the log), when it did not: the link then still counts as up, and the
    // next HangUp or the end of the link asks again.
    bool HangUp(wxString& message);
    // True after a HangUp the device did not confirm, until one it did.
    bool HangUpInDoubt() const;
    // The number of the device call its dial noted (0: none), once
    // DialAndLogin returned.
    std::uint64_t CallNumber() const;
    // Up while the server connection is, and after a hang-up that was not
    // confirmed.
    bool IsNetworkUp();
    // From now on the end of this link hangs nothing up (the call's owner
    // keeps a call in doubt to be asked again).
    void LetGo();
    // Sets the link's cancel flag: every wait of a dial or login in
    // progress ends within a slice. Any thread.
    void Cancel();

    // Asks the thread to end: it closes the link and returns. Does not wait.
    void End() { m_thread.RequestStop(); }
    // Waits until the thread has ended.
    void Join() { m_thread.Join(); }

private:
    class Link;
    std::shared_ptr<Link> m_link;
    OwnedThread m_thread;
    bool m_saidGoodbye = false;
};
