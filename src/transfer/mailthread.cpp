#include "transfer/mailthread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <wx/event.h>

#include "base/fileutil.h"
#include "platform/appcontext.h"
#include "platform/events.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/devicecall.h"
#include "transfer/mailpro.h"
#include "transfer/mailregular.h"
#include "transfer/receipt.h"
#include "transfer/transferfiles.h"

namespace {

std::atomic<int> g_transactions{0};
std::atomic<long> g_sequence{0};

void LogThrough(CMail& mail, const wxString& text)
{
    try {
        mail.Log(text);
    } catch (...) {}
}

// Received mail that one generation took and has not settled with the
// server is settled by that generation alone: the other would fetch the
// same mail again. Which one, if any, of the identities received now (one
// removed from them is never received again: its files steer nothing).
std::optional<receipt::Generation> WaitingReceipt()
{
    CInit init;
    const CTransferFiles files(init.GetTransferDir());
    const std::string received = fileutil::ToUtf8(init.GetTmpDir()) + "/received";
    std::optional<receipt::Generation> waiting;
    for (const wxString& user : init.GetUserList()) {
        const receipt::Files identity(fileutil::JoinPath(received, CDelivery::FolderName(user)),
                                      fileutil::ToUtf8(files.Download(user)));
        // Block first, as one attempt settles one generation.
        if (const std::optional<receipt::Generation> g = identity.Waiting();
            g && (!waiting || *g == receipt::Generation::kBlock))
            waiting = g;
    }
    return waiting;
}

// True while the main window holds a link of its own.
bool AppHoldsLink() { return HasAppContext() && GetAppContext().HoldsLink(); }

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
    } catch (const LocalFailure&) {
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

    // How an attempt ended: a failure on the program's own files alone
    // (CMail::FailLocally) is not tried again.
    enum class Outcome { kDone, kFailed, kFailedLocally };

    void Entry();
    Outcome RunAttempt(int attempt, int attempts, int waitSeconds);
    std::unique_ptr<CMail> MakeTransaction(const TransferSettings& settings, bool first);
    // The steps of an attempt. BeginAttempt builds the attempt's
    // transaction; Exchange connects, runs both phases, says goodbye and
    // hangs up (link failures are thrown);
    // SendWhileReceiving runs the receive phase on a second connection while
    // the send phase runs on the first (how the receive ended);
    // LogAttemptEnd writes the attempt's closing lines; EndAttempt drops the
    // attempt's transactions.
    CMail* BeginAttempt(const TransferSettings& settings);
    Outcome Exchange(CMail& mail, const TransferSettings& settings);
    Outcome SendWhileReceiving(CMail& mail, const TransferSettings& settings);
    // A failed attempt closes with no words of success: a line that says
    // it failed (or was stopped) and what waits for the next transfer, or,
    // when another attempt follows (`nextIn` seconds from now), when. One
    // that did not fail says what still waits all the same.
    void LogAttemptEnd(CMail& mail, bool failed, std::optional<int> nextIn);
    void LogFailedEnd(CMail& mail);
    void LogWaitingAfterSuccess(CMail& mail);
    void EndAttempt();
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

std::unique_ptr<CMail> CMailThread::Run::MakeTransaction(const TransferSettings& settings, bool first)
{
    if (settings.blockrestart)
        return std::make_unique<CMailPro>(Sink(), first, settings);
    return std::make_unique<CMailRegular>(Sink(), first, settings);
}

void CMailThread::Run::Entry()
{
    int result = MAIL_RESULT_FAILED;
    try {
        const t_DUNInfo dun = ReadTransferSettings(GetRegistry()).connection;
        // Its files are in the data folder: while that is away (a stick
        // pulled), nothing is made or written there, and no call is paid
        // for a transfer that could not keep what it moves.
        const std::string away = DataFolderAway();
        if (!away.empty())
            AppendToAppLog(fileutil::FromUtf8("The transfer failed: " + away +
                                              ". Nothing is written there until it is back; the mail waits for a "
                                              "transfer then."),
                           "Transfer");
        const int attempts = !away.empty() ? 0 : dun.persist ? dun.attempts : 1;
        const int wait = dun.persist ? dun.secs : 0;
        if (attempts <= 0 && away.empty())
            AppendToAppLog("No attempt made: with persistent connections on, the number of times to attempt "
                           "connection is 0",
                           "Transfer");
        // A cancel that came before the thread began holds.
        for (int i = 1; i <= attempts && !m_cancelRequested.load(); ++i) {
            const Outcome outcome = RunAttempt(i, attempts, i == attempts ? 0 : wait);
            if (outcome == Outcome::kDone) {
                result = MAIL_RESULT_OK;
                break;
            }
            if (outcome == Outcome::kFailedLocally)
                break;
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

CMailThread::Run::Outcome CMailThread::Run::RunAttempt(int attempt, int attempts, int waitSeconds)
{
    // The attempt's one reading of the settings: the attempt and its links
    // use this copy (a link takes a new one where it reloads the settings).
    TransferSettings settings = ReadTransferSettings(GetRegistry());
    const std::optional<receipt::Generation> waiting = WaitingReceipt();
    const bool otherGeneration = waiting && (*waiting == receipt::Generation::kBlock) != settings.blockrestart;
    if (otherGeneration)
        settings.blockrestart = *waiting == receipt::Generation::kBlock;
    CMail* mail = BeginAttempt(settings);
    Outcome outcome = Outcome::kFailed;
    try {
        mail->Log(wxString::Format("Attempt %d of %d", attempt, attempts));
        if (otherGeneration)
            mail->Log(wxString::Format("Received mail of the %s transfer waits to be settled; this attempt uses "
                                       "that transfer",
                                       settings.blockrestart ? "block restart" : "per-message"));
        mail->Log(wxString::Format("Opening connection to %s", settings.gateway.gateway));
        if (settings.NeedsDialling())
            mail->Log(wxString::Format("Connecting to %s...", settings.connection.connection));
        outcome = Exchange(*mail, settings);
    } catch (const CBlockingSocketException& e) {
        LogThrough(*mail, e.MessageText());
    } catch (const LoginRefused&) {
    } catch (const LocalFailure&) {
        outcome = Outcome::kFailedLocally;
    } catch (...) {
        LogThrough(*mail, "Unknown exception");
    }
    // A link ended from outside (Force Disconnect ended its dial) ends the
    // run as a stop does: no further attempt dials again.
    if (mail->IsCancelled())
        m_cancelRequested.store(true);
    // No next attempt is announced that a stop keeps from coming.
    const bool again = outcome == Outcome::kFailed && !m_cancelRequested.load() && attempt < attempts;
    LogAttemptEnd(*mail, outcome != Outcome::kDone, again ? std::optional<int>(waitSeconds) : std::nullopt);
    EndAttempt();
    return outcome;
}


CMail* CMailThread::Run::BeginAttempt(const TransferSettings& settings)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const bool first = g_transactions.fetch_add(1) == 0;
    m_mail = MakeTransaction(settings, first);
    m_receiveMail.reset();
    m_reader.reset();
    m_attemptRunning = true;
    if (m_cancelRequested.load())
        m_mail->Cancel();
    return m_mail.get();
}

CMailThread::Run::Outcome CMailThread::Run::Exchange(CMail& mail, const TransferSettings& settings)
{
    mail.Connect();
    Outcome receive = Outcome::kDone;
    if (!settings.concurrency || settings.hiprioritymsg) {
        mail.SendPhase();
        mail.ReceivePhase();
        GetRegistry().ClearHiPriorityMsg();
    } else {
        receive = SendWhileReceiving(mail, settings);
    }
    try {
        mail.Logout();
    } catch (const CBlockingSocketException& e) {
        // Everything moved already: a lost goodbye fails nothing.
        mail.Log("No reply to \"BYE\": " + e.MessageText());
    }
    // The server's trouble is tried again; a failure on our own files alone
    // is not.
    Outcome outcome = Outcome::kDone;
    if (receive == Outcome::kFailed || mail.UploadFailed())
        outcome = Outcome::kFailed;
    else if (receive == Outcome::kFailedLocally || mail.FailedLocally())
        outcome = Outcome::kFailedLocally;
    // A transaction that failed is not complete: the attempt's closing
    // lines say so.
    if (outcome == Outcome::kDone)
        mail.Log("Mail transaction complete");
    if (!AppHoldsLink() && settings.NeedsDialling() && !settings.connection.leaveopen) {
        mail.Log("Hanging up...");
        mail.CloseLink();
        GetRegistry().ClearHiPriorityMsg();
    }
    return outcome;
}

CMailThread::Run::Outcome CMailThread::Run::SendWhileReceiving(CMail& mail, const TransferSettings& settings)
{
    CMailReaderThread* reader = nullptr;
    CMail* receiveMail = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_receiveMail = MakeTransaction(settings, false);
        // The network belongs to the first link: the second never hangs up.
        m_receiveMail->KeepLink();
        if (m_cancelRequested.load())
            m_receiveMail->Cancel();
        m_reader = std::make_unique<CMailReaderThread>(m_receiveMail.get());
        reader = m_reader.get();
        receiveMail = m_receiveMail.get();
    }
    try {
        mail.SendPhase();
    } catch (...) {
        receiveMail->Cancel();
        reader->Join();
        throw;
    }
    reader->Join();
    if ((!reader->Succeeded() && !receiveMail->FailedLocally()) || receiveMail->UploadFailed())
        return Outcome::kFailed;
    return receiveMail->FailedLocally() ? Outcome::kFailedLocally : Outcome::kDone;
}

void CMailThread::Run::LogAttemptEnd(CMail& mail, bool failed, std::optional<int> nextIn)
{
    if (AppHoldsLink())
        mail.MarkLinkKept();
    if (!failed) {
        mail.Log("Finished.");
        LogWaitingAfterSuccess(mail);
    } else if (nextIn) {
        mail.Log(wxString::Format("Sleeping %d seconds before next attempt", *nextIn));
    } else {
        LogFailedEnd(mail);
    }
    mail.LogConnection();
    // A hang-up of the transfer's own call that the device (or the dial-up)
    // did not confirm is said last, as after Stop: the call may still be up.
    if (nextIn || m_cancelRequested.load())
        return;
    const CIPGlue::Dialled raised = mail.WhatItDialled();
    const std::uint64_t own = raised == CIPGlue::Dialled::kDevice ? mail.DeviceCallNumber()
        : raised == CIPGlue::Dialled::kService                    ? devicecall::ServiceNumber()
                                                                  : 0;
    if (own != 0 && devicecall::InDoubt(own))
        mail.Log("The hang-up after the transfer was not confirmed: the call may still be up. Force Disconnect "
                 "asks the device again.");
}

void CMailThread::Run::LogWaitingAfterSuccess(CMail& mail)
{
    // Mail handed over while the transfer ran, and what this transfer does
    // not carry.
    wxString waiting, held;
    try {
        waiting = mail.OutboxWaiting();
        held = mail.FileTransferWaiting();
    } catch (...) {}
    if (!waiting.empty())
        LogThrough(mail, "Waiting for the next transfer: " + waiting);
    if (!held.empty())
        LogThrough(mail, held);
}

void CMailThread::Run::LogFailedEnd(CMail& mail)
{
    // What waits: the outbox as it is now, and the server's mail unless
    // every identity was received.
    bool received = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        received = m_receiveMail ? m_receiveMail->ReceiveDone() : mail.ReceiveDone();
    }
    long undelivered = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        undelivered = mail.Undelivered() + (m_receiveMail ? m_receiveMail->Undelivered() : 0);
    }
    const wxString what = mail.IsCancelled() ? "The transfer was stopped" : "The transfer failed";
    // The outbox is in the data folder: while that is away it cannot be
    // read, and what waits, waits for the folder, which is named.
    if (const std::string away = DataFolderAway(); !away.empty()) {
        wxString line = what + ": " + fileutil::FromUtf8(away);
        if (undelivered > 0)
            line += wxString::Format("; %ld received mail(s) wait for it and are delivered to their mailboxes once "
                                     "it is back",
                                     undelivered);
        if (!received)
            line += "; the mail on the server not received waits for the next transfer";
        LogThrough(mail, line);
        return;
    }
    wxString waiting;
    try {
        waiting = mail.OutboxWaiting();
    } catch (...) {}
    if (!received)
        waiting += (waiting.empty() ? "" : ", ") + wxString("the mail on the server not received");
    if (undelivered > 0)
        waiting += (waiting.empty() ? "" : ", ") +
            wxString::Format("%ld received mail(s) not yet delivered to a mailbox", undelivered);
    LogThrough(mail, what + (waiting.empty() ? wxString(", as the lines above say")
                                             : "; waiting for the next transfer: " + waiting));
}

void CMailThread::Run::EndAttempt()
{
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
