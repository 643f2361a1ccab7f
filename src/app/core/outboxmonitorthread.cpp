#include "app/core/outboxmonitorthread.h"

#include <map>
#include <set>
#include <vector>
#include <wx/dir.h>
#include <wx/log.h>

#include "app/core/busyflag.h"
#include "base/fileutil.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailservice/transparent.h"
#include "platform/events.h"
#include "settings/registry.h"
#include "transfer/sendingfolder.h"

namespace {
// Passes that must qualify before a silent transfer starts.
constexpr int kPassesBeforeTransfer = 11;

// A file as a transfer was started for it: its size and modification time.
struct Stamp {
    long long size = -1;
    long long mtimeNs = -1;
    bool operator==(const Stamp&) const = default;
};
// Path -> stamp of the files of a folder that match its mask.
using Listing = std::map<std::string, Stamp>;

Stamp StampOf(const sendingfolder::File& file) { return {file.size, file.mtimeNs}; }
} // namespace

// What the monitor's thread touches; the thread holds it.
struct COutBoxMonitorThread::State {
    State(wxEvtHandler* sink, const wxString& outbox, Transfer transfer, int passMs, int minuteMs)
        : gate(sink), outbox(outbox.Clone()), transfer(std::move(transfer)), passMs(passMs), minuteMs(minuteMs)
    {}
    void Entry(std::stop_token token);
    // One pass over an immediate folder that holds files.
    void Immediate(const wxString& folder, const wxString& mask);
    // Whether a failed transfer still keeps the monitor from starting one.
    bool Held();

    EventGate gate; // passes the events to the sink until the owner gives up
    const wxString outbox;
    const Transfer transfer;
    const int passMs;
    const int minuteMs;
    std::atomic<bool> stop{false}; // the stop request, as the transfer reads it

    int passes = 0;
    // The files of the immediate folders as the last transfer started for
    // them found them: one goes again only as a new or changed file.
    Listing offered;
    // Since a transfer the monitor started failed: when, and how many good
    // ends there were then.
    std::optional<std::chrono::steady_clock::time_point> failedAt;
    unsigned long goodAtFailure = 0;
};

COutBoxMonitorThread::COutBoxMonitorThread(wxEvtHandler* sink, const wxString& outbox, Transfer transfer, int passMs,
                                           int minuteMs)
{
    if (!transfer)
        transfer = [](const std::atomic<bool>& stop) { CTransparent(&stop).Transfer(true); };
    m_state = std::make_shared<State>(sink, outbox, std::move(transfer), passMs, minuteMs);
    m_thread.Start("Outbox monitor", [state = m_state](std::stop_token token) { state->Entry(token); });
}

COutBoxMonitorThread::~COutBoxMonitorThread()
{
    if (!m_thread.StopAndJoin())
        m_state->gate.Close();
}

bool COutBoxMonitorThread::State::Held()
{
    if (!failedAt)
        return false;
    // A transfer that went well since, or the time the automatic transfers
    // would try again, ends it; without automatic transfers only the first.
    CRegistry& reg = GetRegistry();
    const t_Tracking t = reg.CopyOf(reg.m_Tracking);
    const auto retry = std::chrono::milliseconds(static_cast<long long>(t.UpdateInterval) * minuteMs);
    if (busy::CountedTransferEnds().good != goodAtFailure ||
        (t.AutomaticUpdates && t.UpdateInterval > 0 && std::chrono::steady_clock::now() - *failedAt >= retry)) {
        failedAt.reset();
        return false;
    }
    return true;
}

void COutBoxMonitorThread::State::Immediate(const wxString& folder, const wxString& mask)
{
    const sendingfolder::Listing listing = sendingfolder::List(fileutil::ToUtf8(folder), mask);
    const std::string prefix = fileutil::JoinPath(fileutil::ToUtf8(folder), "");
    // What left the folder is forgotten; what is there and was not offered
    // as it is now is new.
    std::set<std::string> there;
    for (const sendingfolder::File& file : listing.files)
        there.insert(file.path);
    std::erase_if(offered, [&](const auto& entry) {
        return entry.first.compare(0, prefix.size(), prefix) == 0 && !there.count(entry.first);
    });
    std::vector<sendingfolder::File> fresh;
    for (const sendingfolder::File& file : listing.files) {
        auto it = offered.find(file.path);
        if (it == offered.end() || !(it->second == StampOf(file)))
            fresh.push_back(file);
    }
    // A file still being written is not new yet: it counts once it is
    // whole, at a later pass.
    const std::vector<bool> written = sendingfolder::StillWritten(fresh);
    std::vector<sendingfolder::File> whole;
    for (size_t i = 0; i < fresh.size(); ++i)
        if (!written[i])
            whole.push_back(fresh[i]);
    if (whole.empty() || Held())
        return;
    if (passes < kPassesBeforeTransfer) {
        ++passes;
        return;
    }
    for (const sendingfolder::File& file : whole)
        offered[file.path] = StampOf(file);
    const busy::TransferEnds before = busy::CountedTransferEnds();
    transfer(stop);
    passes = 0;
    const busy::TransferEnds after = busy::CountedTransferEnds();
    if (after.all != before.all && after.good == before.good) {
        failedAt = std::chrono::steady_clock::now();
        goodAtFailure = after.good;
    }
}

void COutBoxMonitorThread::State::Entry(std::stop_token token)
{
    std::stop_callback onStop(token, [this] { stop.store(true); });
    CFileTransferAccounts accounts;
    bool waiting = false;
    while (OwnedThread::SleepFor(token, std::chrono::milliseconds(passMs))) {
        CRegistry& reg = GetRegistry();
        std::vector<wxString> folders, masks;
        if (reg.CopyOf(reg.bEnable))
            accounts.GetOutboundAccounts(folders, masks);
        folders.push_back(outbox);
        masks.push_back("*.?ail");

        bool something = false;
        for (size_t i = 0; i < folders.size(); ++i) {
            if (!wxDir::Exists(folders[i]))
                continue;
            // A sending folder's files in its folders below count too.
            const bool sending = i + 1 < folders.size();
            if (sending && sendingfolder::List(fileutil::ToUtf8(folders[i]), masks[i], 1).files.empty())
                continue;
            wxLogNull quiet;
            wxDir dir(folders[i]);
            if (!sending && (!dir.IsOpened() || !dir.HasFiles(masks[i])))
                continue;
            something = true;
            if (!reg.CopyOf(reg.m_Tracking.PauseAutomaticUpdates) && accounts.IsImmediateFolder(folders[i]))
                Immediate(folders[i], masks[i]);
            break;
        }

        if (token.stop_requested())
            break;
        if (something) {
            wxQueueEvent(&gate, new wxThreadEvent(wxEVT_THREAD, ID_TRAY_MAIL_WAITING));
            waiting = true;
        } else if (waiting) {
            waiting = false;
            wxQueueEvent(&gate, new wxThreadEvent(wxEVT_THREAD, ID_TRAY_OUTBOX_EMPTY));
        }
    }
}
