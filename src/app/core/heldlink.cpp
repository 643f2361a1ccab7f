#include "app/core/heldlink.h"

#include "app/core/busyflag.h"
#include "dialers/externaldialerthread.h"

namespace {
std::atomic<int> g_heldLinks{0}; // held links dialling or up, process-wide
} // namespace

bool CHeldLinkControl::IsAnyLinkHeld() { return g_heldLinks.load() > 0; }

CHeldLinkControl::CHeldLinkControl() = default;

CHeldLinkControl::~CHeldLinkControl()
{
    CancelDial();
    std::unique_ptr<CExternalDialerThread> link;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        link = std::move(m_link);
    }
    if (link) {
        --g_heldLinks; // let go: its end may hang up
        link.reset();  // ends the thread there, which hangs up
        busy::Release();
    }
}

bool CHeldLinkControl::DialUp(std::string& reply)
{
    if (!busy::TryTake()) {
        reply = "Transfer already in progress";
        return false;
    }
    CExternalDialerThread* link = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_link || m_dialing.load()) {
            reply = "warning: already connected";
            busy::Release();
            return false;
        }
        m_dialing.store(true);
        ++g_heldLinks;
        link = new CExternalDialerThread;
        m_dialingLink = link;
    }
    wxString message;
    const bool ok = link->DialAndLogin(message);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dialingLink = nullptr;
        if (ok)
            m_link.reset(link);
        m_dialing.store(false);
    }
    if (ok) {
        reply = "connected";
        return true;
    }
    reply = message.utf8_string();
    --g_heldLinks; // let go: its end may hang up
    delete link;   // ends its thread, which hangs up what the dial raised
    busy::Release();
    return false;
}

bool CHeldLinkControl::HangUp(std::string& reply)
{
    std::unique_ptr<CExternalDialerThread> link;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        link = std::move(m_link);
    }
    if (!link) {
        reply = "warning: previously disconnected";
        return false;
    }
    busy::Release();
    wxString message;
    const bool ok = link->Disconnect(message);
    --g_heldLinks; // let go: its end may hang up
    link.reset();
    reply = ok ? std::string("disconnected") : message.utf8_string();
    return ok;
}

bool CHeldLinkControl::NetworkStatus(std::string& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool up = m_link && m_link->IsNetworkUp();
    reply = up ? "network up" : "network down";
    return up;
}

bool CHeldLinkControl::HoldsLink() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_link != nullptr || m_dialing.load();
}

void CHeldLinkControl::CancelDial()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_dialingLink)
        m_dialingLink->Cancel();
}
