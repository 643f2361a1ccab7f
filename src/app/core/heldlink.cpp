#include "app/core/heldlink.h"

#include <atomic>
#include <mutex>

#include "app/core/busyflag.h"
#include "base/ownedthread.h"
#include "dialers/externaldialerthread.h"

namespace {
std::atomic<int> g_heldLinks{0}; // held links dialling or up, process-wide
} // namespace

struct CHeldLinkControl::State {
    mutable std::mutex mutex; // guards link, dialingLink and closed
    std::unique_ptr<CExternalDialerThread> link;
    CExternalDialerThread* dialingLink = nullptr;
    std::atomic<bool> dialing{false};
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
    // A dial asks such a link's device again first: false, with the
    // warning, while it does not confirm.
    bool SettleBeforeDial(std::string& reply);
};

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
    m_dialThread.reset(); // the cancelled dial ends within a slice; the join is bounded
    std::unique_ptr<CExternalDialerThread> link;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        link = std::move(m_state->link);
    }
    if (link) {
        --g_heldLinks; // let go: its end may hang up
        link.reset();  // ends the thread there, which hangs up
        busy::Release();
    }
}

bool CHeldLinkControl::DialUp(std::string& reply) { return m_state->DialUp(reply); }

bool CHeldLinkControl::State::HangUpInDoubt() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return link && link->HangUpInDoubt();
}

bool CHeldLinkControl::State::SettleBeforeDial(std::string& reply)
{
    return !HangUpInDoubt() || HangUp(reply) || reply == "warning: previously disconnected";
}

bool CHeldLinkControl::State::DialUp(std::string& reply)
{
    if (!SettleBeforeDial(reply))
        return false;
    if (!busy::TryTake()) {
        reply = "Transfer already in progress";
        return false;
    }
    CExternalDialerThread* dialer = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (link || dialing.load() || closed) {
            reply = closed ? "warning: previously disconnected" : "warning: already connected";
            busy::Release();
            return false;
        }
        dialing.store(true);
        ++g_heldLinks;
        dialer = new CExternalDialerThread;
        dialingLink = dialer;
    }
    wxString message;
    bool ok = dialer->DialAndLogin(message);
    {
        std::lock_guard<std::mutex> lock(mutex);
        dialingLink = nullptr;
        if (ok && closed) {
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
    const bool hungUp = link->HangUp(hangUpText);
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
    reply = "disconnected";
    return true;
}

bool CHeldLinkControl::NetworkStatus(std::string& reply)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const bool up = (m_state->link && m_state->link->IsNetworkUp()) || m_state->hangingUp.load();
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
