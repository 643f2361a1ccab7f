// The link the main window holds for other programs ("dialup", "hangup",
// "status" of the control port and the single-instance channel). It takes
// the main window's busy flag for as long as the link is held, so no
// transfer starts meanwhile. The dial runs on the held link's own thread;
// the caller waits for it, and may be any thread except the link's.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CExternalDialerThread;

class CHeldLinkControl {
public:
    CHeldLinkControl();
    // Ends a held link (hanging it up) and waits for its thread.
    ~CHeldLinkControl();
    CHeldLinkControl(const CHeldLinkControl&) = delete;
    CHeldLinkControl& operator=(const CHeldLinkControl&) = delete;

    // "connected" and true once the link is up and logged in; else false
    // with "Transfer already in progress" or the dial's error text.
    bool DialUp(std::string& reply);
    // Says goodbye and ends the held link: "disconnected" and true; false
    // with "warning: previously disconnected" when none is held (the busy
    // flag is then left to its owner), or with the goodbye's error text.
    bool HangUp(std::string& reply);
    // "network up" while the held link is up, else "network down".
    bool NetworkStatus(std::string& reply);

    bool IsDialing() const { return m_dialing.load(); }
    bool HoldsLink() const;
    // True while any held link is dialling or up; any thread, whatever the
    // lifetime of the window that holds it.
    static bool IsAnyLinkHeld();
    // Cancels a running dial (it then fails and releases what it took).
    void CancelDial();

private:
    mutable std::mutex m_mutex; // guards m_link
    std::unique_ptr<CExternalDialerThread> m_link;
    CExternalDialerThread* m_dialingLink = nullptr; // guarded by m_mutex
    std::atomic<bool> m_dialing{false};
};
