// The main window's control port, held link and gateway signal.
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include "app/core/appids.h"
#include "app/core/busyflag.h"
#include "app/core/controlserver.h"
#include "app/core/gatewaysignal.h"
#include "app/core/heldlink.h"
#include "app/pelmoframe.h"
#include "base/fileutil.h"
#include "base/ownedthread.h"
#include "gui/dialogframe.h"
#include "platform/appcontext.h"
#include "platform/events.h"
#include "platform/notifier.h"
#include "settings/init.h"
#include "settings/registry.h"

void CPelmoFrame::StartControlServer()
{
    CGatewaySignal& signal = CGatewaySignal::Instance();
    signal.Open();
    signal.SetEnabled(true);
    m_linkGate = std::make_shared<EventGate>(this);
    m_heldLink = std::make_unique<CHeldLinkControl>();
    m_controlServer = std::make_unique<CControlServer>(*m_heldLink, [this] {
        // "settings" comes on a session thread: the window does the rest.
        CallAfter([this] {
            if (AppContext* app = FindAppContext())
                app->PostShowWindow();
            else
                ShowWindow(true);
            wxQueueEvent(this, new wxCommandEvent(wxEVT_MENU, wxID_PREFERENCES));
        });
    });
    if (!m_controlServer->Start())
        m_controlServer.reset(); // no control port: the log says why
    Bind(wxEVT_MENU, &CPelmoFrame::OnIpcDialUp, this, EVT_IPC_DIALUP);
    Bind(wxEVT_MENU, &CPelmoFrame::OnIpcHangUp, this, EVT_IPC_HANGUP);
    Bind(wxEVT_MENU, &CPelmoFrame::OnIpcNetworkStatus, this, EVT_NETWORK_STATUS);
    Bind(wxEVT_THREAD, &CPelmoFrame::OnLinkHungUp, this, ID_LINK_HUNG_UP);
}

void CPelmoFrame::StopControlServer()
{
    // A hang-up the window asked for that ends from here on tells nobody.
    if (m_linkGate)
        m_linkGate->Close();
    if (m_heldLink)
        m_heldLink->CancelDial();
    m_controlServer.reset(); // waits for every session
    m_heldLink.reset();      // ends its dial, hangs a held link up and waits for their threads
    CGatewaySignal::Instance().SetEnabled(false);
}

void CPelmoFrame::EndHeldLink() { StopControlServer(); }

// Force Disconnect and the settling of a hang-up in doubt run on the held
// link's control, off the window's thread: a device slow to confirm (a
// terminal polled for minutes) leaves the window answering, and an end of
// the program or a lost display is seen at once.
bool CPelmoFrame::ForceDisconnectLink(bool onlyInDoubt, bool thenStart)
{
    if (!m_heldLink)
        return false;
    return m_heldLink->ForceDisconnect(
        [gate = m_linkGate, thenStart](bool heldLink, const std::string& reply) {
            auto* settled = new wxThreadEvent(wxEVT_THREAD, ID_LINK_HUNG_UP);
            settled->SetString(reply.empty() ? wxString() : wxString::FromUTF8(reply));
            settled->SetInt(thenStart ? 1 : 0);
            settled->SetExtraLong(heldLink ? 1 : 0);
            gate->QueueEvent(settled);
        },
        onlyInDoubt);
}

void CPelmoFrame::OnLinkHungUp(wxThreadEvent& event)
{
    if (m_toolbar)
        m_toolbar->EnableTool(ID_TOOL_STOP, true);
    if (!event.GetString().empty())
        wxLogMessage(event.GetExtraLong() != 0 ? "Hang-up of the held link: %s" : "Hang-up of the link: %s",
                     event.GetString());
    // A start asked for meanwhile, or the one that waited for this.
    const StartWaiting waiting = event.GetInt() != 0 ? StartWaiting::Asked : m_startWaiting;
    m_startWaiting = StartWaiting::None;
    if (waiting == StartWaiting::Asked)
        StartAskedTransfer();
    else if (waiting == StartWaiting::Automatic)
        StartTransfer();
}

bool CPelmoFrame::RefusedForForceDisconnect()
{
    if (!m_heldLink || !m_heldLink->IsForcingDisconnect())
        return false;
    ShowMessageBox("Force Disconnect is still hanging up the link. Try again once it has.", "Message");
    return true;
}

bool CPelmoFrame::StartWaitsForForceDisconnect(StartWaiting who)
{
    if (!m_heldLink || !m_heldLink->IsForcingDisconnect())
        return false;
    if (m_startWaiting != StartWaiting::Asked)
        m_startWaiting = who;
    wxLogMessage("The start waits for the hang-up of Force Disconnect to settle.");
    return true;
}

void CPelmoFrame::EndLinks()
{
    // The transfer's and the browsing period's links, as at an orderly end.
    ReleaseWorkers();
    EndHeldLink();
}

// A held link for another program, or the browsing thread's link.
bool CPelmoFrame::HoldsLink() const { return (m_heldLink && m_heldLink->HoldsLink()) || busy::LinkHeld(); }

bool CPelmoFrame::DialUp(wxString& reply)
{
    std::string text = "Transfer already in progress";
    const bool ok = m_heldLink && m_heldLink->DialUp(text);
    reply = wxString::FromUTF8(text);
    return ok;
}

bool CPelmoFrame::HangUp(wxString& reply)
{
    std::string text = "warning: previously disconnected";
    if (m_heldLink && m_heldLink->IsDialing())
        text = "dialing in progress can't disconnect. try again later";
    else if (m_heldLink && m_heldLink->HangUp(text)) {
        reply = wxString::FromUTF8(text);
        return true;
    }
    reply = wxString::FromUTF8(text);
    return false;
}

void CPelmoFrame::NetworkStatus(wxString& reply)
{
    std::string text = "network down";
    if (m_heldLink && !m_heldLink->IsDialing())
        m_heldLink->NetworkStatus(text);
    reply = wxString::FromUTF8(text);
}

// A second launch's words. The dial runs off the GUI thread so that the
// window keeps answering; its result goes to the log (which takes lines
// from any thread).
void CPelmoFrame::OnIpcDialUp(wxCommandEvent&)
{
    if (!m_heldLink)
        return;
    const bool started = m_heldLink->DialUpInBackground(
        [](bool, const std::string& reply) { wxLogMessage("%s", wxString::FromUTF8(reply)); });
    if (!started)
        wxLogMessage("Transfer already in progress");
}

// The hang-up too runs off the GUI thread: a device slow to confirm (a
// terminal polled for minutes) leaves the window answering, and a lost
// display or an end of the program is seen at once.
void CPelmoFrame::OnIpcHangUp(wxCommandEvent&)
{
    if (m_heldLink && m_heldLink->IsDialing()) {
        wxLogMessage("dialing in progress can't disconnect. try again later");
        return;
    }
    const auto said = [](bool, const std::string& reply) { wxLogMessage("%s", wxString::FromUTF8(reply)); };
    if (!m_heldLink)
        said(false, "warning: previously disconnected");
    else if (!m_heldLink->HangUpInBackground(said))
        wxLogMessage("A hang-up of the held link is already under way.");
}

void CPelmoFrame::OnIpcNetworkStatus(wxCommandEvent&)
{
    wxString reply;
    NetworkStatus(reply);
    GetNotifier().Message(reply, "Message");
}

void CPelmoFrame::SendSignal(int value, const wxString& host, int port)
{
    CGatewaySignal::Instance().Send(value, fileutil::ToUtf8(host), port);
}

void CPelmoFrame::SignalLocal(int signal)
{
    CGatewaySignal::Instance().Send(signal, "127.0.0.1", CGatewaySignal::kPort);
}

void CPelmoFrame::SignalGateway(int signal)
{
    m_signalsSent.push_back(signal);
    CRegistry& reg = GetRegistry();
    const wxString gateway = reg.CopyOf(reg.m_GatewayInfo.gateway);
    SendSignal(signal, CInit().GetHost(gateway), CGatewaySignal::kPort);
}
