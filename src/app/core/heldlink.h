// The link the main window holds for other programs ("dialup", "hangup",
// "status" of the control port and the single-instance channel). It takes
// the main window's busy flag for as long as the link is held, so no
// transfer starts meanwhile. The dial runs on the held link's own thread;
// the caller waits for it, and may be any thread except the link's. A
// second launch's dial or hang-up, which nobody waits for, runs on the
// control's own thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "transfer/dialsunderway.h"
#include "transfer/ipglue.h"

class OwnedThread;

class CHeldLinkControl {
public:
    CHeldLinkControl();
    // Cancels a dial in progress and waits for it (within its bound), then
    // ends a held link (hanging it up) and waits for its thread.
    ~CHeldLinkControl();
    CHeldLinkControl(const CHeldLinkControl&) = delete;
    CHeldLinkControl& operator=(const CHeldLinkControl&) = delete;

    // "connected" and true once the link is up and logged in; else false
    // with "Transfer already in progress" or the dial's error text. A held
    // link whose hang-up is in doubt is hung up first (false with the
    // warning while its device does not confirm).
    bool DialUp(std::string& reply);
    // The outcome of a dial that runs on the control's thread, as DialUp
    // gives it; called on that thread.
    using DialDone = std::function<void(bool ok, const std::string& reply)>;
    // Starts DialUp on the control's thread and returns at once; `done`
    // follows there. False, and no dial, while a dial is in progress. One
    // calling thread (the GUI thread).
    bool DialUpInBackground(DialDone done);
    // Says goodbye, hangs up and ends the held link: "disconnected" and
    // true once the hang-up is confirmed, whether or not the server took
    // the goodbye; false with "warning: previously disconnected" when none
    // is held (the busy flag is then left to its owner). A hang-up the
    // device did not confirm gives its warning and keeps the link held (and
    // reported up) to be asked again; a dial asks it again first. One
    // hang-up at a time: another waits for its outcome, and until then the
    // link counts as held and up.
    bool HangUp(std::string& reply);
    // Starts HangUp on the control's thread and returns at once; `done`
    // follows there with its outcome. False, and no hang-up, while a dial
    // or another such hang-up runs there. One calling thread (the GUI
    // thread).
    bool HangUpInBackground(DialDone done);
    // True while a held link's hang-up is not confirmed.
    bool HangUpInDoubt() const;
    // True while a held link's hang-up is in doubt (a start the user asks
    // for asks it once more and lets it go where it still does not confirm;
    // a call in doubt without one is asked again by the start's own dial).
    bool AnyHangUpInDoubt() const;
    // "network up" while the held link is up, a call is in doubt
    // (transfer/devicecall.h) or a hang-up is under way; else "network
    // down".
    bool NetworkStatus(std::string& reply);

    // Force Disconnect, on the control's own thread: every dial under way
    // (the control port's, a second launch's, a transfer's) is ended first,
    // and it hangs up what it raised; then the held link is hung up as HangUp does, or,
    // with none held, the call of the device or the dial-up (asked again
    // where a hang-up was in doubt). No dial begins until it has settled:
    // one asked for meanwhile waits, and says so. `done` follows there with
    // true where it was the held link's hang-up, and what came of it:
    // "disconnected", "no call to hang up", the warning of a hang-up not
    // confirmed, or "" where nothing was asked. With `onlyInDoubt` only a held
    // link's hang-up in doubt is asked again (a start the user asked for),
    // and let go where it still does not confirm, its call noted in doubt;
    // a held link that is up is left alone. False, and nothing started,
    // while one runs.
    bool ForceDisconnect(DialDone done, bool onlyInDoubt = false);
    // True while Force Disconnect's work has not settled. Any thread.
    bool IsForcingDisconnect() const;
    // At an end: waits for Force Disconnect's work within its bound.
    void JoinForceDisconnect();
    // What a dial ended by Force Disconnect answers.
    static constexpr const char* kDialEndedByForceDisconnect = dialsunderway::kEndedText;
    // What Force Disconnect answers when no call was up to hang up.
    static constexpr const char* kNoCallToHangUp = CIPGlue::kNoCallToHangUp;

    bool IsDialing() const;
    bool HoldsLink() const;
    // True while any held link is dialling or up; any thread, whatever the
    // lifetime of the window that holds it.
    static bool IsAnyLinkHeld();
    // Cancels a running dial (it then fails and releases what it took).
    void CancelDial();

private:
    // The link and the dial in progress, shared with the background dial,
    // which may outlive this object when its bounded join gives up.
    struct State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<OwnedThread> m_dialThread;
    std::unique_ptr<OwnedThread> m_breakThread; // Force Disconnect's
};
