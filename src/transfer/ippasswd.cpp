#include "transfer/ippasswd.h"

#include <atomic>
#include <chrono>
#include <wx/event.h>

#include "platform/appcontext.h"
#include "platform/events.h"
#include "settings/gatewayaccount.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "settings/scrambler.h"
#include "transfer/mailthread.h"

namespace {

std::string U8(const wxString& s)
{
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

bool Travels(const std::string& field, const char* forbidden, size_t n)
{
    return !field.empty() && field.find_first_of(std::string(forbidden, n)) == std::string::npos;
}

} // namespace

CIPPasswd::CIPPasswd(wxEvtHandler* sink, int mode, const wxString& account, const wxString& oldPassword,
                     const wxString& newPassword)
    : CIPGlue(nullptr, false), m_mode(mode),
      m_sink(sink ? sink : (HasAppContext() ? GetAppContext().EventSink() : nullptr)), m_account(account),
      m_oldPassword(oldPassword), m_newPassword(newPassword), m_sequence(CMailThread::NextSequence())
{
    m_dealer = m_settings->CopyOf(m_settings->m_Agent.Tier1Dealer);
    // A pending control-port login was meant for a held link, not for this.
    m_settings->ClearLoginOverride();
    m_thread = std::thread([this] { Entry(); });
}

CIPPasswd::~CIPPasswd()
{
    if (m_thread.joinable()) {
        if (!WaitDone(0))
            Cancel();
        if (WaitDone(60000))
            m_thread.join();
        else
            m_thread.detach();
    }
}

bool CIPPasswd::WaitDone(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_doneMutex);
    return m_doneCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
}

int CIPPasswd::Cancel()
{
    CIPGlue::Cancel();
    HangUpIfDialled();
    return 0;
}

std::string CIPPasswd::RequestLine(int mode, const std::string& dealer, const std::string& account,
                                   const std::string& oldPassword, const std::string& newPassword)
{
    if (!Travels(dealer, " \r\n\0", 4) || !Travels(account, " \r\n\0", 4))
        return {};
    if (mode == MODE_RECOVER)
        return "rcpw " + dealer + " " + account + "\r\n";
    const std::string oldScrambled = ScramblePassword(oldPassword), newScrambled = ScramblePassword(newPassword);
    // The server finds each password's end by the "@@@@@@" after it.
    if (!Travels(oldScrambled, " \r\n\0@", 5) || !Travels(newScrambled, " \r\n\0@", 5))
        return {};
    return "chpw " + dealer + " " + account + " " + oldScrambled + "@@@@@@" + newScrambled + "@@@@@@\r\n";
}

int CIPPasswd::Run()
{
    Log(wxString::Format("Opening connection to %s", m_settings->CopyOf(m_settings->m_GatewayInfo.gateway)));
    if (!m_settings->IsNetworkConnection())
        Log(wxString::Format("Connecting to %s...", m_settings->CopyOf(m_settings->m_DUNInfo.connection)));
    const std::string line = RequestLine(m_mode, U8(m_dealer), U8(m_account), U8(m_oldPassword), U8(m_newPassword));
    if (line.empty()) {
        Log("The request cannot be sent: the account, dealer code or a password holds a character it cannot "
            "travel with");
        return MAIL_RESULT_FAILED;
    }
    Connect();
    Write(line); // never logged: it carries the passwords
    std::string reply;
    ReadLine(reply);
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r' || reply.back() == ' '))
        reply.pop_back();
    if (reply.rfind("ACK", 0) != 0 || reply.find("ERROR") != std::string::npos) {
        Log(wxString::FromUTF8(reply.data(), reply.size()));
        return MAIL_RESULT_FAILED;
    }
    if (m_mode == MODE_RECOVER) {
        Log("Account password has been sent to email address of record.");
        return MAIL_RESULT_OK;
    }
    if (m_account == m_settings->CopyOf(m_settings->m_GatewayInfo.username)) {
        ApplyGatewayAccount(m_account, m_account, m_newPassword,
                            m_settings->CopyOf(m_settings->m_GatewayInfo.realname));
    } else if (!CInit().SetPassword(m_account, m_newPassword)) {
        Log("The new password could not be stored locally");
        return MAIL_RESULT_FAILED;
    }
    Log("Password succesfully changed.");
    return MAIL_RESULT_OK;
}

void CIPPasswd::Entry()
{
    int result = MAIL_RESULT_FAILED;
    try {
        result = Run();
    } catch (const CBlockingSocketException& e) {
        Log(e.MessageText());
    } catch (...) {
        Log("Unknown exception");
    }
    try {
        // The link is down before anyone hears of the result.
        CloseLink();
    } catch (const CBlockingSocketException& e) {
        Log(e.MessageText());
    } catch (...) {}
    Log("Finished.");
    if (m_sink) {
        wxThreadEvent* ev = new wxThreadEvent(wxEVT_THREAD, EVT_MAIL_DONE);
        ev->SetInt(result);
        ev->SetExtraLong(m_sequence);
        wxQueueEvent(m_sink, ev);
    }
    {
        std::lock_guard<std::mutex> lock(m_doneMutex);
        m_done = true;
    }
    m_doneCv.notify_all();
}
