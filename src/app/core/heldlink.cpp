#include "app/core/heldlink.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/core/busyflag.h"
#include "base/ownedthread.h"
#include "dialers/externaldialerthread.h"
#include "settings/registry.h"
#include "transfer/devicecall.h"
#include "transfer/dialsunderway.h"
#include "transfer/hangupbound.h"
#include "transfer/ipglue.h"

namespace {
std::atomic<int> g_heldLinks{0}; // held links dialling or up, process-wide
} // namespace

struct CHeldLinkControl::State {
    // guards link, dialingLink, closed, dialsUnderWay, forcing and dialEnded
    mutable std::mutex mutex;
    std::unique_ptr<CExternalDialerThread> link;
    CExternalDialerThread* dialingLink = nullptr;
    std::atomic<bool> dialing{false};
    // Dials from their start to the end of what a failed one raised (its
    // hang-up included); `changed` tells when this or `forcing` changes.
    int dialsUnderWay = 0;
    std::condition_variable changed;
    // Force Disconnect's work has not settled: no dial begins meanwhile.
    bool forcing = false;
    // Force Disconnect ended the dial under way: it fails, whatever it got.
    bool dialEnded = false;
    // One hang-up at a time: a second waits for the first's outcome (the
    // link let go, or still held with its hang-up in doubt) and answers by
    // it. While one runs the link still counts as held and up.
    std::mutex hangUpMutex;
    std::atomic<bool> hangingUp{false};
    // The control has gone: no dial starts, and one that ends now keeps no
    // link.
    bool closed = false;

    bool DialUp(std::string& reply);
    bool HangUp(std::string& reply);
    // A held link whose hang-up the device did not confirm.
    bool HangUpInDoubt() const;
    // Lets such a held link go without a hang-up of its own (the busy flag
    // with it); its call stays noted in doubt.
    void LetGoInDoubt();
    // A dial asks such a link's device, or the device of a call in doubt,
    // again first: false, with the warning, while it does not confirm.
    bool SettleBeforeDial(std::string& reply);
    // Waits while Force Disconnect's work has not settled (said once in
    // the application log).
    void WaitForForcing(std::unique_lock<std::mutex>& lock);
    // Force Disconnect's work; the reply, and whether it was the held
    // link's hang-up. Empty when, with `onlyInDoubt`, nothing was in doubt.
    std::string ForceDisconnect(bool onlyInDoubt, bool& heldLink);
};

namespace {

// Hangs up every call of a device or the dial-up without a held link (the
// call in doubt with what it was dialled with, its device reached anew
// where the connection is gone), else whatever the current settings dial.
// One hang-up: the link's end asks nothing more.
bool HangUpCall(std::string& reply) { return CIPGlue::HangUpWhatIsUp(reply); }

} // namespace

bool CHeldLinkControl::IsAnyLinkHeld() { return g_heldLinks.load() > 0; }

CHeldLinkControl::CHeldLinkControl() : m_state(std::make_shared<State>()) {}

CHeldLinkControl::~CHeldLinkControl()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->closed = true;
        if (m_state->dialingLink)
            m_state->dialingLink->Cancel();
    }
    m_state->changed.notify_all();
    m_breakThread.reset(); // Force Disconnect's hang-up; the join is bounded
    m_dialThread.reset();  // the cancelled dial ends within a slice; the join is bounded
    std::unique_ptr<CExternalDialerThread> link;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        link = std::move(m_state->link);
    }
    if (link) {
        const std::uint64_t held = link->CallNumber();
        --g_heldLinks; // let go: its end may hang up
        link.reset();  // ends the thread there, which hangs up
        busy::Release();
        // Every other call that may be up is asked too, within the end's
        // bound; the held link's own was asked by its end.
        std::string reply;
        if (!hangupbound::Expired())
            CIPGlue::HangUpEarlierCalls(held, reply);
    } else if (devicecall::InDoubt() && !hangupbound::Expired()) {
        // The calls whose hang-up was in doubt are asked once more, within
        // the end's bound (past it, nothing more is asked).
        std::string reply;
        HangUpCall(reply);
    }
    // Said last, once: a hang-up the end's bound cut off (the transfer's,
    // Force Disconnect's, this link's), or a call still in doubt. Nothing of
    // the links follows it: the program ends not knowing the call down.
    if (hangupbound::CutOffNoted()) {
        if (hangupbound::TakeNotice())
            AppendToAppLog(wxString::Format("The hang-up was not confirmed before the program ended (the device "
                                            "had %d seconds): the link may still be up.",
                                            static_cast<int>(hangupbound::kAtProgramEnd.count())),
                           "Held link");
    } else if (devicecall::InDoubt() && (!hangupbound::Expired() || hangupbound::TakeNotice())) {
        AppendToAppLog("The hang-up was not confirmed before the links ended: the link may still be up.", "Held link");
    }
}

bool CHeldLinkControl::DialUp(std::string& reply) { return m_state->DialUp(reply); }

bool CHeldLinkControl::State::HangUpInDoubt() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return link && link->HangUpInDoubt();
}

bool CHeldLinkControl::State::SettleBeforeDial(std::string&)
{
    // A held link whose hang-up is in doubt is let go, its call noted in
    // doubt: the dial asks that call once more to end, and goes on whatever
    // came of it.
    LetGoInDoubt();
    return true;
}

void CHeldLinkControl::State::LetGoInDoubt()
{
    std::unique_ptr<CExternalDialerThread> held;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!link || !link->HangUpInDoubt())
            return;
        held = std::move(link);
    }
    AppendToAppLog("The held link's earlier call may still be up: its hang-up was not confirmed.", "Held link");
    held->LetGo(); // its end hangs nothing up: the call's owner keeps it in doubt
    --g_heldLinks;
    held.reset();
    busy::Release();
}

void CHeldLinkControl::State::WaitForForcing(std::unique_lock<std::mutex>& lock)
{
    if (!forcing || closed)
        return;
    AppendToAppLog("The dial waits for the hang-up of Force Disconnect to settle.", "Held link");
    changed.wait(lock, [this] { return !forcing || closed; });
}

bool CHeldLinkControl::State::DialUp(std::string& reply)
{
    CExternalDialerThread* dialer = nullptr;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            WaitForForcing(lock);
        }
        if (!SettleBeforeDial(reply))
            return false;
        // Force Disconnect begins under this lock. One that began since the
        // wait above is waited for, and what it left is settled again,
        // before the flag is asked: its hang-up of a held link holds the
        // flag until it has settled, and that is no transfer in progress.
        // One that begins later finds this dial under way and ends it.
        std::unique_lock<std::mutex> lock(mutex);
        if (forcing && !closed)
            continue;
        if (!busy::TryTake()) {
            reply = "Transfer already in progress";
            return false;
        }
        if (link || dialing.load() || closed) {
            reply = closed ? "warning: previously disconnected" : "warning: already connected";
            busy::Release();
            return false;
        }
        dialing.store(true);
        ++dialsUnderWay;
        dialEnded = false;
        ++g_heldLinks;
        dialer = new CExternalDialerThread;
        dialingLink = dialer;
        break;
    }
    // Counted until what a failed dial raised is hung up.
    struct Counted {
        State& state;
        ~Counted()
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            --state.dialsUnderWay;
            state.changed.notify_all();
        }
    } counted{*this};
    wxString message;
    bool ok = dialer->DialAndLogin(message);
    {
        std::lock_guard<std::mutex> lock(mutex);
        dialingLink = nullptr;
        if (dialEnded) {
            // Force Disconnect asked for the link down: a dial that got
            // through all the same is hung up below.
            ok = false;
            message = kDialEndedByForceDisconnect;
        } else if (ok && closed) {
            ok = false;
            message = "warning: previously disconnected";
        }
        if (ok)
            link.reset(dialer);
        dialing.store(false);
    }
    if (ok) {
        reply = "connected";
        return true;
    }
    reply = message.utf8_string();
    --g_heldLinks; // let go: its end may hang up
    delete dialer; // ends its thread, which hangs up what the dial raised
    busy::Release();
    return false;
}

bool CHeldLinkControl::DialUpInBackground(DialDone done)
{
    if (IsDialing() || (m_dialThread && m_dialThread->Running()))
        return false;
    // The thread holds the state itself: it may outlive this object.
    m_dialThread = std::make_unique<OwnedThread>("held-link dial",
                                                 [state = m_state, done = std::move(done)](std::stop_token) {
                                                     std::string reply;
                                                     const bool ok = state->DialUp(reply);
                                                     if (done)
                                                         done(ok, reply);
                                                 });
    return true;
}

bool CHeldLinkControl::HangUp(std::string& reply) { return m_state->HangUp(reply); }

bool CHeldLinkControl::HangUpInBackground(DialDone done)
{
    if (IsDialing() || (m_dialThread && m_dialThread->Running()))
        return false;
    m_dialThread = std::make_unique<OwnedThread>("held-link hang-up",
                                                 [state = m_state, done = std::move(done)](std::stop_token) {
                                                     std::string reply;
                                                     const bool ok = state->HangUp(reply);
                                                     if (done)
                                                         done(ok, reply);
                                                 });
    return true;
}

bool CHeldLinkControl::HangUpInDoubt() const { return m_state->HangUpInDoubt(); }

bool CHeldLinkControl::AnyHangUpInDoubt() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->link && m_state->link->HangUpInDoubt();
}

bool CHeldLinkControl::ForceDisconnect(DialDone done, bool onlyInDoubt)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->forcing || m_state->closed)
            return false;
        m_state->forcing = true; // from now on a dial or a start waits
    }
    // Every dial under way ends (a transfer's too), and one that begins
    // before this has settled is ended at once.
    if (!onlyInDoubt)
        dialsunderway::EndAll();
    m_breakThread.reset(); // an ended one: joins at once
    m_breakThread = std::make_unique<OwnedThread>(
        "force disconnect", [state = m_state, onlyInDoubt, done = std::move(done)](std::stop_token) {
            struct Settled {
                State& state;
                bool dialsEnded;
                ~Settled()
                {
                    if (dialsEnded)
                        dialsunderway::Settle();
                    std::lock_guard<std::mutex> lock(state.mutex);
                    state.forcing = false;
                    state.changed.notify_all();
                }
            };
            bool heldLink = false;
            std::string reply;
            {
                const Settled settled{*state, !onlyInDoubt};
                reply = state->ForceDisconnect(onlyInDoubt, heldLink);
            }
            // Told once it has settled: a start it lets go finds no
            // Force Disconnect to wait for.
            if (done)
                done(heldLink, reply);
        });
    return true;
}

bool CHeldLinkControl::IsForcingDisconnect() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->forcing;
}

void CHeldLinkControl::JoinForceDisconnect()
{
    if (m_breakThread)
        m_breakThread->StopAndJoin();
}

std::string CHeldLinkControl::State::ForceDisconnect(bool onlyInDoubt, bool& heldLink)
{
    {
        // A dial under way is ended; what it raised is hung up by its own
        // link, with what it was dialled with, before it is counted out.
        std::unique_lock<std::mutex> lock(mutex);
        if (dialsUnderWay > 0 && !onlyInDoubt) {
            dialEnded = true;
            if (dialingLink)
                dialingLink->Cancel();
        }
        changed.wait(lock, [this] { return dialsUnderWay == 0 || closed; });
        if (closed)
            return {};
    }
    // Every other dial (a transfer's, a password request's) has let go of
    // the device, and hung up what it raised, before anything more is
    // asked of it here: a hang-up never shares the device with a dial.
    if (!onlyInDoubt && !dialsunderway::WaitUntilNone([this] {
            std::lock_guard<std::mutex> lock(mutex);
            return closed;
        }))
        return {};
    {
        std::lock_guard<std::mutex> lock(mutex);
        heldLink = link != nullptr || hangingUp.load();
    }
    std::string reply;
    if (onlyInDoubt) {
        // A start the user asked for: a held link in doubt is asked once
        // more; where it still does not confirm it is let go, and the start
        // goes on without asking it again.
        if (!heldLink || !HangUpInDoubt())
            return {};
        if (!HangUp(reply)) {
            LetGoInDoubt();
            devicecall::AskedForTheNextDial();
        }
        return reply;
    }
    // What Force Disconnect asked serves the next dial: it does not ask a
    // call still in doubt again at once.
    if (heldLink) {
        if (!HangUp(reply))
            devicecall::AskedForTheNextDial();
        return reply;
    }
    if (!HangUpCall(reply))
        devicecall::AskedForTheNextDial();
    return reply;
}

bool CHeldLinkControl::State::HangUp(std::string& reply)
{
    std::lock_guard<std::mutex> one(hangUpMutex);
    std::unique_ptr<CExternalDialerThread> link;
    {
        std::lock_guard<std::mutex> lock(mutex);
        link = std::move(this->link);
        hangingUp.store(link != nullptr);
    }
    if (!link) {
        // A call in doubt without a held link is asked to end.
        if (devicecall::InDoubt())
            return HangUpCall(reply);
        reply = "warning: previously disconnected";
        return false;
    }
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(false); }
    } done{hangingUp};
    // A second hang-up after one the device did not confirm has said
    // goodbye already. A goodbye the server did not take (it may have ended
    // the session long ago) changes nothing of the hang-up: the link is
    // down once the hang-up is confirmed.
    wxString goodbye;
    if (!link->SaidGoodbye())
        link->Disconnect(goodbye);
    wxString hangUpText;
    const std::uint64_t held = link->CallNumber();
    const bool hungUp = link->HangUp(hangUpText);
    // Every other call that may be up is asked too: the held link's own
    // call is its link's to end.
    std::string earlier;
    const bool earlierDown = CIPGlue::HangUpEarlierCalls(held, earlier);
    if (!hungUp) {
        reply = hangUpText.utf8_string();
        std::lock_guard<std::mutex> lock(mutex);
        if (!closed) {
            this->link = std::move(link); // still held, and still up
            return false;
        }
    }
    --g_heldLinks; // let go: its end may hang up
    link.reset();
    busy::Release();
    if (!hungUp)
        return false;
    if (!earlierDown) {
        reply = earlier;
        return false;
    }
    reply = "disconnected";
    return true;
}

bool CHeldLinkControl::NetworkStatus(std::string& reply)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // A call whose hang-up was not confirmed may still be up.
    // A call whose hang-up was not confirmed may still be up, and one being
    // hung up is not down until its hang-up has settled.
    const bool up = (m_state->link && m_state->link->IsNetworkUp()) || m_state->hangingUp.load() ||
        (!m_state->link && (devicecall::InDoubt() || devicecall::HangingUp()));
    reply = up ? "network up" : "network down";
    return up;
}

bool CHeldLinkControl::IsDialing() const { return m_state->dialing.load(); }

bool CHeldLinkControl::HoldsLink() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->link != nullptr || m_state->dialing.load() || m_state->hangingUp.load();
}

void CHeldLinkControl::CancelDial()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->dialingLink)
        m_state->dialingLink->Cancel();
}
