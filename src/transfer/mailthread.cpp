#include "transfer/mailthread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <wx/event.h>

#include "platform/appcontext.h"
#include "platform/events.h"
#include "settings/registry.h"
#include "transfer/mailpro.h"
#include "transfer/mailregular.h"

namespace {

std::atomic<int> g_transactions{0};
std::atomic<long> g_sequence{0};

void LogThrough(CMail& mail, const wxString& text)
{
    try {
        mail.Log(text);
    } catch (...) {}
}

} // namespace

// ---------------------------------------------------------------------------
// Concurrent receive

CMailReaderThread::CMailReaderThread(CMail* mail) : m_mail(mail)
{
    m_thread.Start("Concurrent receive", [this](std::stop_token) { Entry(); });
}

CMailReaderThread::~CMailReaderThread() { Join(); }

void CMailReaderThread::Join() { m_thread.Join(); }

void CMailReaderThread::Entry()
{
    if (!m_mail)
        return;
    try {
        m_mail->Reconnect();
        m_mail->ReceivePhase();
        try {
            m_mail->Logout();
        } catch (const CBlockingSocketException& e) {
            m_mail->Log("No reply to \"BYE\": " + e.MessageText());
        }
        m_ok = true;
    } catch (const CBlockingSocketException& e) {
        LogThrough(*m_mail, e.MessageText());
    } catch (const LoginRefused&) {
    } catch (const std::exception& e) {
        LogThrough(*m_mail, wxString::Format("Unknown exception: %s", e.what()));
    } catch (...) {
        LogThrough(*m_mail, "Unknown exception");
    }
}

// ---------------------------------------------------------------------------
// Transfer thread

// Everything the transfer thread touches. The thread holds it, so that it
// lives until the thread has ended, whatever became of the CMailThread.
struct CMailThread::Run {
    explicit Run(wxEvtHandler* target)
        : m_gate(target ? std::make_unique<EventGate>(target) : nullptr), m_sequence(NextSequence())
    {}

    void Entry();
    // One attempt; true when it failed.
    bool RunAttempt(int attempt, int attempts, int waitSeconds);
    std::unique_ptr<CMail> MakeTransaction(bool blockrestart, bool first);
    int Cancel();
    // Where the run's events go: through the gate to the sink, or nowhere.
    wxEvtHandler* Sink() const { return m_gate.get(); }

    const std::unique_ptr<EventGate> m_gate;
    const long m_sequence;
    std::recursive_mutex m_lock; // guards the three pointers and m_attemptRunning
    std::unique_ptr<CMail> m_mail, m_receiveMail;
    std::unique_ptr<CMailReaderThread> m_reader;
    bool m_attemptRunning = false;
    std::atomic<bool> m_cancelRequested{false};
    std::mutex m_doneMutex;
    std::condition_variable m_doneCv;
    bool m_done = false; // guarded by m_doneMutex
};

long CMailThread::NextSequence() { return ++g_sequence; }

int CMailThread::TransactionCount() { return g_transactions.load(); }

CMailThread::CMailThread(wxEvtHandler* sink)
    : m_run(std::make_shared<Run>(sink ? sink : (HasAppContext() ? GetAppContext().EventSink() : nullptr)))
{
    // A pending control-port login was meant for a held link, not for this.
    GetRegistry().ClearLoginOverride();
    m_thread.Start("Transfer", [run = m_run](std::stop_token) { run->Entry(); });
}

CMailThread::~CMailThread()
{
    if (!IsDone())
        Cancel();
    // Every wait of a cancelled attempt ends within a slice; a run that
    // still goes on after the bound keeps its state and posts nothing more.
    if (!m_thread.StopAndJoin() && m_run->m_gate)
        m_run->m_gate->Close();
}

long CMailThread::Sequence() const { return m_run->m_sequence; }

bool CMailThread::IsDone() const
{
    std::lock_guard<std::mutex> lock(m_run->m_doneMutex);
    return m_run->m_done;
}

bool CMailThread::WaitDone(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_run->m_doneMutex);
    return m_run->m_doneCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_run->m_done; });
}

int CMailThread::Cancel() { return m_run->Cancel(); }

std::unique_ptr<CMail> CMailThread::Run::MakeTransaction(bool blockrestart, bool first)
{
    if (blockrestart)
        return std::make_unique<CMailPro>(Sink(), first);
    return std::make_unique<CMailRegular>(Sink(), first);
}

void CMailThread::Run::Entry()
{
    int result = MAIL_RESULT_FAILED;
    try {
        CRegistry& settings = GetRegistry();
        const t_DUNInfo dun = settings.CopyOf(settings.m_DUNInfo);
        const int attempts = dun.persist ? dun.attempts : 1;
        const int wait = dun.persist ? dun.secs : 0;
        // A cancel that came before the thread began holds.
        for (int i = 1; i <= attempts && !m_cancelRequested.load(); ++i) {
            const bool failed = RunAttempt(i, attempts, i == attempts ? 0 : wait);
            if (!failed) {
                result = MAIL_RESULT_OK;
                break;
            }
            if (i < attempts)
                for (int waited = 0; waited < wait * 1000 && !m_cancelRequested.load(); waited += 500)
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    } catch (...) {
        result = MAIL_RESULT_FAILED;
    }
    if (Sink()) {
        wxThreadEvent* ev = new wxThreadEvent(wxEVT_THREAD, EVT_MAIL_DONE);
        ev->SetInt(result);
        ev->SetExtraLong(m_sequence);
        wxQueueEvent(Sink(), ev);
    }
    {
        std::lock_guard<std::mutex> lock(m_doneMutex);
        m_done = true;
    }
    m_doneCv.notify_all();
}

bool CMailThread::Run::RunAttempt(int attempt, int attempts, int waitSeconds)
{
    CRegistry& settings = GetRegistry();
    const bool blockrestart = settings.CopyOf(settings.blockrestart);
    const wxString gateway = settings.CopyOf(settings.m_GatewayInfo.gateway);
    const bool needsDial = CIPGlue::NeedsDialling();
    const bool leaveopen = settings.CopyOf(settings.m_DUNInfo.leaveopen);
    const wxString connection = settings.CopyOf(settings.m_DUNInfo.connection);
    const bool concurrency = settings.CopyOf(settings.concurrency);
    const bool hipriority = settings.CopyOf(settings.hiprioritymsg);
    AppContext* app = HasAppContext() ? &GetAppContext() : nullptr;
    auto holdsLink = [app] { return app && app->HoldsLink(); };

    CMail* mail = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        const bool first = g_transactions.fetch_add(1) == 0;
        m_mail = MakeTransaction(blockrestart, first);
        m_receiveMail.reset();
        m_reader.reset();
        m_attemptRunning = true;
        mail = m_mail.get();
        if (m_cancelRequested.load())
            mail->Cancel();
    }

    bool failed = true;
    try {
        mail->Log(wxString::Format("Attempt %d of %d", attempt, attempts));
        mail->Log(wxString::Format("Opening connection to %s", gateway));
        if (needsDial)
            mail->Log(wxString::Format("Connecting to %s...", connection));
        mail->Connect();
        bool receiveOk = true;
        if (!concurrency || hipriority) {
            mail->SendPhase();
            mail->ReceivePhase();
            settings.ClearHiPriorityMsg();
        } else {
            CMailReaderThread* reader = nullptr;
            {
                std::lock_guard<std::recursive_mutex> lock(m_lock);
                m_receiveMail = MakeTransaction(blockrestart, false);
                // The network belongs to the first link: the second never
                // hangs up.
                m_receiveMail->KeepLink();
                if (m_cancelRequested.load())
                    m_receiveMail->Cancel();
                m_reader = std::make_unique<CMailReaderThread>(m_receiveMail.get());
                reader = m_reader.get();
            }
            try {
                mail->SendPhase();
            } catch (...) {
                m_receiveMail->Cancel();
                reader->Join();
                throw;
            }
            reader->Join();
            receiveOk = reader->Succeeded() && !m_receiveMail->UploadFailed();
        }
        try {
            mail->Logout();
        } catch (const CBlockingSocketException& e) {
            // Everything moved already: a lost goodbye fails nothing.
            mail->Log("No reply to \"BYE\": " + e.MessageText());
        }
        mail->Log("Mail transaction complete");
        failed = !receiveOk || mail->UploadFailed();
        if (!holdsLink() && needsDial && !leaveopen) {
            mail->Log("Hanging up...");
            mail->CloseLink();
            settings.ClearHiPriorityMsg();
        }
    } catch (const CBlockingSocketException& e) {
        LogThrough(*mail, e.MessageText());
        failed = true;
    } catch (const LoginRefused&) {
        failed = true;
    } catch (...) {
        LogThrough(*mail, "Unknown exception");
        failed = true;
    }

    if (holdsLink())
        mail->MarkLinkKept();
    if (waitSeconds == 0 || !failed)
        mail->Log("Finished.");
    else
        mail->Log(wxString::Format("Sleeping %d seconds before next attempt", waitSeconds));
    mail->LogConnection();

    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_receiveMail) {
        m_receiveMail->Cancel();
        if (m_reader)
            m_reader->Join();
        m_receiveMail.reset();
    }
    m_mail.reset();
    m_reader.reset();
    m_attemptRunning = false;
    return failed;
}

int CMailThread::Run::Cancel()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_cancelRequested = true;
        if (!m_attemptRunning)
            return 0;
        if (m_receiveMail)
            m_receiveMail->Cancel();
        if (m_mail)
            m_mail->Cancel();
    }
    // A remembered dial-up goes down at once; this temporary link itself
    // never hangs up anything else.
    CIPGlue link(Sink(), false);
    link.HangUpIfDialled();
    link.KeepLink();
    return 0;
}
