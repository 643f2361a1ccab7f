/*
 * Runs one password recovery or change on a worker thread and reports its result once. The
 * constructor builds a Request, which holds the link, the request fields and the done flag. It
 * starts the thread with a shared_ptr copy of that Request, so the Request outlives a CIPPasswd
 * destroyed early. Entry calls Run, which builds the line with RequestLine, sends it and reads one
 * reply. Entry then closes the link, queues EVT_MAIL_DONE through the gate if there is one, and
 * only after that sets m_done and wakes WaitDone.
 */
#include "transfer/ippasswd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <wx/event.h>

#include "base/fileutil.h"
#include "platform/appcontext.h"
#include "platform/events.h"
#include "settings/gatewayaccount.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "settings/scrambler.h"
#include "transfer/ipglue.h"
#include "transfer/mailthread.h"

namespace {

using fileutil::ToUtf8;

// True only when the field is non-empty and holds none of the first n bytes of forbidden. The
// count is passed because the sets contain a NUL, which a plain C-string conversion would cut off.
// For example, Travels("ab c", " \r\n\0", 4) is false because of the blank.
bool Travels(const std::string& field, const char* forbidden, size_t n)
{
    return !field.empty() && field.find_first_of(std::string(forbidden, n)) == std::string::npos;
}

} // namespace

// The request's link and everything its thread touches. The thread holds
// it, so that it lives until the thread has ended, whatever became of the
// CIPPasswd.
class CIPPasswd::Request : public CIPGlue {
public:
    // A null target leaves m_gate null, so Entry posts nothing. The dealer code and the sequence
    // number are taken here, on the constructing thread.
    Request(wxEvtHandler* target, int mode, const wxString& account, const wxString& oldPassword,
            const wxString& newPassword)
        : CIPGlue(nullptr, false), m_mode(mode), m_gate(target ? std::make_unique<EventGate>(target) : nullptr),
          m_account(account), m_oldPassword(oldPassword), m_newPassword(newPassword), m_dealer(Settings()->dealer),
          m_sequence(CMailThread::NextSequence())
    {}

    void Entry();
    int Run();
    int Cancel()
    {
        CIPGlue::Cancel();
        HangUpIfDialled();
        return 0;
    }
    // True once Entry has set m_done. A timeout of 0 only tests the flag; the predicate form also
    // rides out spurious wakeups.
    bool WaitDone(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_doneMutex);
        return m_doneCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
    }

    const int m_mode;
    // Where EVT_MAIL_DONE goes: through the gate to the sink, or nowhere.
    const std::unique_ptr<EventGate> m_gate;
    const wxString m_account, m_oldPassword, m_newPassword;
    const wxString m_dealer;
    const long m_sequence;
    bool m_done = false; // guarded by m_doneMutex
    std::mutex m_doneMutex;
    std::condition_variable m_doneCv;
};

CIPPasswd::CIPPasswd(wxEvtHandler* sink, int mode, const wxString& account, const wxString& oldPassword,
                     const wxString& newPassword)
    : m_request(std::make_shared<Request>(sink ? sink : (HasAppContext() ? GetAppContext().EventSink() : nullptr), mode,
                                          account, oldPassword, newPassword))
{
    // A pending control-port login was meant for a held link, not for this.
    GetRegistry().ClearLoginOverride();
    // The lambda holds its own reference to the Request, which keeps the link and fields alive
    // while the thread runs.
    m_thread.Start("Password request", [request = m_request](std::stop_token) { request->Entry(); });
}

CIPPasswd::~CIPPasswd()
{
    // Polling with 0 cancels only a request still running. When the join misses its bound, the
    // gate is closed so the late request posts nothing.
    if (!m_request->WaitDone(0))
        m_request->Cancel();
    // A request that still goes on after the bound keeps its link and
    // posts nothing more.
    if (!m_thread.StopAndJoin() && m_request->m_gate)
        m_request->m_gate->Close();
}

bool CIPPasswd::WaitDone(int timeoutMs) { return m_request->WaitDone(timeoutMs); }

int CIPPasswd::Cancel() { return m_request->Cancel(); }

long CIPPasswd::Sequence() const { return m_request->m_sequence; }

bool CIPPasswd::IsLinkOpen() const { return m_request->Socket().IsOpen(); }

std::string CIPPasswd::RequestLine(int mode, const std::string& dealer, const std::string& account,
                                   const std::string& oldPassword, const std::string& newPassword)
{
    // Dealer and account travel as blank-separated words, so they are checked as given. A recovery
    // never reads the passwords.
    if (!Travels(dealer, " \r\n\0", 4) || !Travels(account, " \r\n\0", 4))
        return {};
    if (mode == MODE_RECOVER)
        return "rcpw " + dealer + " " + account + "\r\n";
    const std::string oldScrambled = ScramblePassword(oldPassword), newScrambled = ScramblePassword(newPassword);
    // The server finds each password's end by the "@@@@@@" after it.
    if (!Travels(oldScrambled, " \r\n\0@", 5) || !Travels(newScrambled, " \r\n\0@", 5))
        return {};
    // With dealer D1, account bob and scrambled passwords S1 and S2, this gives "chpw D1 bob
    // S1@@@@@@S2@@@@@@\r\n".
    return "chpw " + dealer + " " + account + " " + oldScrambled + "@@@@@@" + newScrambled + "@@@@@@\r\n";
}

int CIPPasswd::Request::Run()
{
    const auto before = Settings();
    Log(wxString::Format("Opening connection to %s", before->gateway.gateway));
    if (before->NeedsDialling())
        Log(wxString::Format("Connecting to %s...", before->connection.connection));
    const std::string line =
        RequestLine(m_mode, ToUtf8(m_dealer), ToUtf8(m_account), ToUtf8(m_oldPassword), ToUtf8(m_newPassword));
    // Refused before Connect, so no link is opened for a line that cannot be sent.
    if (line.empty()) {
        Log("The request cannot be sent: the account, dealer code or a password holds a character it cannot "
            "travel with");
        return MAIL_RESULT_FAILED;
    }
    Connect();
    Write(line); // never logged: it carries the passwords
    std::string reply;
    ReadLine(reply);
    // Trailing CR, LF and blanks are stripped, so the check and the log see the bare reply.
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r' || reply.back() == ' '))
        reply.pop_back();
    // Success needs a reply that starts with "ACK" and holds no "ERROR" anywhere. "ACK ERROR"
    // fails, and so does an empty reply.
    if (reply.rfind("ACK", 0) != 0 || reply.find("ERROR") != std::string::npos) {
        Log(wxString::FromUTF8(reply.data(), reply.size()));
        return MAIL_RESULT_FAILED;
    }
    if (m_mode == MODE_RECOVER) {
        Log("Account password has been sent to email address of record.");
        return MAIL_RESULT_OK;
    }
    // The copy the opening of the network took.
    const auto settings = Settings();
    // For the gateway's own user, the whole gateway account is reapplied with the new password.
    // For any other identity, only its stored password changes.
    if (m_account == settings->gateway.username) {
        ApplyGatewayAccount(m_account, m_account, m_newPassword, settings->gateway.realname);
    } else if (!CInit().SetPassword(m_account, m_newPassword)) {
        Log("The new password could not be stored locally");
        return MAIL_RESULT_FAILED;
    }
    Log("Password succesfully changed.");
    return MAIL_RESULT_OK;
}

void CIPPasswd::Request::Entry()
{
    // Starts as failed, so a thrown exception is reported as failure.
    int result = MAIL_RESULT_FAILED;
    try {
        result = Run();
    } catch (const CBlockingSocketException& e) {
        Log(e.MessageText());
    } catch (...) {
        Log("Unknown exception");
    }
    // Close errors are logged and swallowed, so the event and m_done still follow and WaitDone
    // does not hang.
    try {
        // The link is down before anyone hears of the result.
        CloseLink();
    } catch (const CBlockingSocketException& e) {
        Log(e.MessageText());
    } catch (...) {}
    Log("Finished.");
    if (m_gate) {
        wxThreadEvent* ev = new wxThreadEvent(wxEVT_THREAD, EVT_MAIL_DONE);
        ev->SetInt(result);
        ev->SetExtraLong(m_sequence);
        // wxQueueEvent takes ownership of ev.
        wxQueueEvent(m_gate.get(), ev);
    }
    {
        // Set under the mutex, so a waiter checking the predicate cannot miss the notify. Because
        // it comes after queueing, a true WaitDone means the event is already queued.
        std::lock_guard<std::mutex> lock(m_doneMutex);
        m_done = true;
    }
    m_doneCv.notify_all();
}
