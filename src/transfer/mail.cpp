#include "transfer/mail.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <unistd.h>
#include <wx/event.h>
#include <wx/thread.h>

#include "base/bzipstream.h"
#include "base/fileutil.h"
#include "base/md5.h"
#include "base/storeguard.h"
#include "base/textutil.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailrobot/remotemailaccounts.h"
#include "mailservice/datafolders.h"
#include "mailservice/outfilter.h"
#include "platform/appcontext.h"
#include "platform/events.h"
#include "platform/notifier.h"
#include "settings/inireaders.h"
#include "settings/init.h"
#include "settings/netini.h"
#include "settings/registry.h"
#include "transfer/diskroom.h"
#include "transfer/receipt.h"
#include "transfer/resume.h"
#include "transfer/sendingfolder.h"
#include "transfer/transferlimits.h"

namespace fs = std::filesystem;
using fileutil::FileSize;
using fileutil::FoldedSum16;
using fileutil::FromUtf8;
using fileutil::ToUtf8;

namespace {

std::atomic<TransferStepHook> g_stepHook{nullptr};

// The file name of a path, as the log names it.
std::string BaseName(const wxString& path) { return fs::path(ToUtf8(path)).filename().string(); }

} // namespace

void SetTransferStepHook(TransferStepHook hook) { g_stepHook.store(hook); }

CMail::CMail(wxEvtHandler* eventSink, bool firstTransaction)
    : CMail(eventSink, firstTransaction, ReadTransferSettings(GetRegistry()))
{}

CMail::CMail(wxEvtHandler* eventSink, bool firstTransaction, const TransferSettings& settings)
    : CIPGlue(eventSink, firstTransaction, settings), m_files(CInit().GetTransferDir())
{
    {
        CInit init;
        m_tmpDir = init.GetTmpDir();
        m_outBoxDir = init.GetOutBoxDir();
        m_transferDir = init.GetTransferDir();
    }
    // The outbox is not made here: one that is missing is a failure of the
    // send phase (a folder renamed for a while, a disk not yet mounted),
    // never an empty outbox.
    datafolders::Make(ToUtf8(m_tmpDir), ToUtf8(m_transferDir), datafolders::Parents::kMade);
    datafolders::MakePrivate(ToUtf8(m_transferDir));
    m_delivery = std::make_unique<CDelivery>(
        m_tmpDir, [this](const wxString& text) { Log(text); }, [this](const char* step) { Step(step); });
    m_startTime = wxDateTime::UNow();
}

CMail::~CMail()
{
    try {
        usagelog::TrimLogs();
    } catch (...) {}
}

void CMail::FailLocally(const wxString& line)
{
    m_failedLocally = true;
    Log(line);
}

void CMail::AbortLocally(const wxString& line)
{
    FailLocally(line);
    try {
        CloseLink(Ending::kGivenUp);
    } catch (const CBlockingSocketException& e) {
        Log(e.MessageText());
    }
    throw LocalFailure{};
}

wxString CMail::NotPlacedLine(const std::string& why, const std::string& held) const
{
    return wxString::Format("Could not place the received mail of %s: %s. It stays in %s and is delivered once the "
                            "folder can be used; until then nothing more is received.",
                            m_user, FromUtf8(why), FromUtf8(held));
}

long CMail::SavedDownloadSum() const
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return GetRegistry().GetLong("MailPro", "xack_" + textutil::Lower(m_user), resume::kNoSavedSum);
}

wxString CMail::OtherGenerationWaits(receipt::Generation mine) const
{
    // The identity's own first: block where both wait.
    const std::optional<receipt::Generation> other = ReceivedFiles().Waiting();
    if (!other || *other == mine)
        return {};
    return wxString::Format("Could not receive the mail of %s now: its mail received by the %s transfer waits to be "
                            "settled by that transfer. It stays on the server for the next transfer.",
                            m_user, *other == receipt::Generation::kBlock ? "block restart" : "per-message");
}

void CMail::Step(const char* name)
{
    if (TransferStepHook hook = g_stepHook.load())
        hook(name);
}

// ---------------------------------------------------------------------------
// Status line, progress

void CMail::ParseStatusLine()
{
    const resume::StatusLine status = resume::ParseStatusLine(m_lastReply);
    pendingDownload = status.pendingDownload;
    uploadRestartOffset = status.uploadRestartOffset;
    messagesWaiting = status.messagesWaiting;
    lastUploadChecksum = status.lastUploadChecksum;
    netIniChecksum = status.netIniChecksum;
}

namespace {
void PostProgress(wxEvtHandler* sink, int id, int percent)
{
    if (!sink)
        return;
    wxThreadEvent* ev = new wxThreadEvent(wxEVT_THREAD, id);
    ev->SetInt(percent);
    wxQueueEvent(sink, ev);
}
} // namespace

void CMail::PostSendProgress(int percent) { PostProgress(m_eventSink, EVT_SEND_PROGRESS, percent); }
void CMail::PostRecvProgress(int percent) { PostProgress(m_eventSink, EVT_RECV_PROGRESS, percent); }

void CMail::ReportInvalidLogin()
{
    Log("An \"invalid login\" error usually occurs when either you have entered improper login information in the "
        "settings or your account has expired.  Please verify your account info by going to the Options->Settings "
        "menu and confirming your username and password.  Contact your provider should you continue to have "
        "problems.");
}

// ---------------------------------------------------------------------------
// Send phase

COutbox CMail::Outbox()
{
    return COutbox(m_outBoxDir, m_transferDir,
                   {[this](const wxString& line) { Log(line); }, [this](const wxString& line) { FailLocally(line); },
                    [this](const std::string& path) { return m_identities.count(path) != 0; }});
}

int CMail::ListOutbox()
{
    m_sendList = Outbox().List();
    return static_cast<int>(m_sendList.size());
}

wxString CMail::OutboxWaiting() { return Outbox().Waiting(); }

bool CMail::Readable(const wxString& path)
{
    const fileutil::UniqueFd fd = fileutil::OpenRegular(ToUtf8(path));
    if (fd)
        return true;
    const int error = errno;
    if (error == ELOOP) {
        // Only what a folder holds itself goes, never what a link points to.
        Log(wxString::Format("%s is a symbolic link; it is left alone and not sent", path));
        return false;
    }
    if (error != ENOENT)
        FailLocally(wxString::Format("Could not read %s (%s); it is not sent and waits for the next transfer", path,
                                     FromUtf8(std::strerror(error))));
    return false;
}

wxString CMail::FileTransferWaiting() const
{
    if (Settings()->blockrestart)
        return {};
    const int files = sendingfolder::CountToSend();
    if (files == 0)
        return {};
    return wxString::Format("%d file(s) in file-transfer folders wait: they go only with block restart", files);
}

void CMail::SendPhase()
{
    PostSendProgress(0);
    // A window the server took whose freeing a kill broke off is settled
    // before the outbox is listed: the listing removes what the record of
    // sent mail holds, and the settling would then take a file it removed
    // itself for one away from its folder.
    SettleSentWindow();
    const int n = ListOutbox();
    // Per message, only the outbox goes: the files of the file-transfer
    // accounts and the remote mailboxes' fetch order travel in the block
    // batch alone.
    if (const wxString held = FileTransferWaiting(); !held.empty())
        Log(held);
    auto blockCarriesMore = [this] {
        return Settings()->blockrestart && (sendingfolder::AnyToSend() || CRemoteMailAccounts().IsFetchingEnabled());
    };
    if (n == 0 && !blockCarriesMore()) {
        // Nothing listed is not nothing to send when the outbox could not
        // be read.
        if (FailedLocally())
            LogSendFailed();
        else
            Log("No files to send");
        return;
    }
    if (IsCancelled())
        return;
    Log("Login main identity");
    if (!Login()) {
        Log(FromUtf8(m_lastReply));
        ReportInvalidLogin();
        throw LoginRefused{};
    }
    ParseStatusLine();
    Log("Sending Mail");
    if (!IsCancelled())
        Send();
    if (IsCancelled())
        return;
    if (FailedLocally() || UploadFailed()) {
        LogSendFailed();
        return;
    }
    // Mail handed over while this upload ran (or that a resumed batch
    // does not hold) waits.
    const wxString waiting = OutboxWaiting();
    Log("Done Sending Mail" + (waiting.empty() ? wxString() : "; waiting for the next transfer: " + waiting));
}

void CMail::LogSendFailed()
{
    const wxString waiting = OutboxWaiting();
    Log("Sending Mail failed" + (waiting.empty() ? wxString(", as the lines above say")
                                                 : "; waiting for the next transfer: " + waiting));
}

void CMail::SendMail(const wxString& path, int64_t offset, int64_t announced)
{
    // Every Write can give the link up by throwing: the file closes on that
    // path as on every other.
    const fileutil::UniqueFile file = fileutil::OpenFile(ToUtf8(path), "rb");
    std::FILE* const f = file.get();
    PostSendProgress(0);
    int64_t sent = 0;
    const int64_t total = announced >= 0 ? announced : FileSize(path) - offset;
    const ExchangeDeadline deadline(*this, "the upload of " + BaseName(path), total);
    if (f && ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0) {
        char buf[kPieceSize];
        while (!IsCancelled() && sent < total) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(kPieceSize, total - sent));
            const size_t n = std::fread(buf, 1, want, f);
            if (n == 0)
                break;
            Write(buf, static_cast<int>(n));
            sent += static_cast<int64_t>(n);
            PostSendProgress(total > 0 ? static_cast<int>(sent * 100 / total) : 100);
        }
    }
    if (IsCancelled())
        AbortWithError(std::string("SendMail: Transfer canceled by user."));
    // The server counts the bytes it was promised: anything else would run
    // the following commands into the file.
    if (sent != total)
        AbortWithError("SendMail: could not read all of " + ToUtf8(path));
}

// ---------------------------------------------------------------------------
// Receive phase

bool CMail::GetFile(const wxString& path, int64_t count)
{
    if (count < 0 || count > kMaxFileSize) {
        Log(wxString::Format("GetFile: refused a size of %lld for %s", static_cast<long long>(count), path));
        return false;
    }
    const fileutil::UniqueFd fd = fileutil::OpenFd(ToUtf8(path), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (!fd) {
        Log(wxString::Format("GetFile: failed to open %s", path));
        return false;
    }
    const ExchangeDeadline deadline(*this, "the download of " + BaseName(path), count);
    PostRecvProgress(0);
    int64_t got = 0;
    char buf[kPieceSize];
    // Every piece goes into the file as the socket hands it over, so that
    // whatever arrived stays when the link breaks or the program is
    // killed, and the next download asks for the exact next byte. The
    // descriptor closes on every way out, a link given up included.
    while (got < count && !IsCancelled()) {
        int n = 0;
        try {
            n = ReadSome(buf, static_cast<int>(std::min<int64_t>(count - got, kPieceSize)));
        } catch (const CBlockingSocketException&) {
            ::fsync(fd.Get());
            throw;
        }
        if (n == 0) {
            ::fsync(fd.Get());
            AbortWithError(std::string("Remote host closed connection"));
        }
        if (!fileutil::WriteAll(fd.Get(), std::string_view(buf, static_cast<size_t>(n)))) {
            EndShortOfRoom(fd.Get(), path, count - got);
            Log(wxString::Format("GetFile: write failed to %s", path));
            return false;
        }
        got += n;
        if (got / transferlimits::kRoomCheckBytes != (got - n) / transferlimits::kRoomCheckBytes)
            EndShortOfRoom(fd.Get(), path, count - got);
        PostRecvProgress(static_cast<int>(got * 100 / count));
    }
    const bool synced = ::fsync(fd.Get()) == 0;
    if (IsCancelled())
        AbortWithError(std::string("GetMail: Transfer canceled by user."));
    if (!synced) {
        Log(wxString::Format("GetFile: write failed to %s", path));
        return false;
    }
    return true;
}

void CMail::EndShortOfRoom(int fd, const wxString& path, int64_t need)
{
    if (const std::string shortfall = diskroom::Shortfall(fileutil::FolderOf(ToUtf8(path)), need); !shortfall.empty()) {
        ::fsync(fd);
        AbortWithError(shortfall);
    }
}

std::optional<std::vector<wxString>> CMail::ReceivingIdentities()
{
    CInit init;
    std::vector<wxString> users = init.GetUserList();
    // No identity read is not no identity when the files that name them
    // could not be read.
    if (users.empty())
        for (const wxString& file : {GetAppContext().IniFile(), init.GetUsersFile()})
            if (const std::optional<std::string> why = storeguard::WhyUnreadable(ToUtf8(file))) {
                FailLocally(wxString::Format("Could not read %s (%s), which names whose mail to receive; "
                                             "nothing is received and the mail on the server waits",
                                             file, FromUtf8(*why)));
                return std::nullopt;
            }
    return users;
}

// Logs one identity in to receive its mail and reads what the server says
// of it; a refused login ends the transfer.
void CMail::LogInToReceive(const wxString& user, const wxString& password, int type)
{
    if (!LoginAccount(user, password, type, false)) {
        Log(FromUtf8(m_lastReply));
        ReportInvalidLogin();
        throw LoginRefused{};
    }
    AcknowledgementsArrived();
    ParseStatusLine();
    UpdateNetIni();
    Delivery().ForgetDelivered();
}

void CMail::ReceivePhase()
{
    PostRecvProgress(0);
    const std::optional<std::vector<wxString>> identities = ReceivingIdentities();
    if (!identities)
        return;
    const std::vector<wxString>& users = *identities;
    const int type = Settings()->connection.type;
    bool everyone = true; // no identity failed alone
    for (const wxString& user : users) {
        if (IsCancelled())
            break;
        m_user = user;
        Log(wxString::Format("Receiving mail for %s", user));
        std::optional<wxString> password = CInit().GetPassword(user);
        if (!password) {
            Log(wxString::Format("No password stored for %s: skipped", user));
            continue;
        }
        LogInToReceive(user, *password, type);
        // Nothing of this identity's mail has crossed the link yet: one
        // whose mail cannot be taken here fails alone, its mail kept on the
        // server, and the next identity's mail is received.
        if (const wxString held = SettleEarlierReceipt(); !held.empty()) {
            FailLocally(held);
            everyone = false;
            continue;
        }
        if (messagesWaiting == 0) {
            Log("No mail on server");
            SayUndelivered();
            continue;
        }
        if (IsCancelled())
            break;
        List();
        if (IsCancelled())
            break;
        Delivery().ForgetDelivered();
        Receive();
        if (IsCancelled())
            break;
        // Said already; nothing more can be kept until the folder is back,
        // and the other identities' mail stays on the server.
        if (DataFolderLeftDelivery()) {
            everyone = everyone && &user == &users.back();
            break;
        }
        Log(wxString::Format("Done receiving mail for %s", user));
        SayUndelivered();
    }
    m_receiveDone = everyone && !IsCancelled();
}

void CMail::SayUndelivered()
{
    const long waiting = Delivery().Waiting(m_user);
    if (waiting == 0)
        return;
    m_undelivered += waiting;
    FailLocally(wxString::Format("%ld received mail(s) of %s wait in %s for their delivery, as the lines above say",
                                 waiting, m_user, Delivery().IdentityDir(m_user)));
}

bool CMail::DeliveryWaitsForDataFolder(long left)
{
    const std::string away = AwayWithDataFolder(ToUtf8(m_tmpDir));
    if (away.empty())
        return false;
    m_awayInDelivery = true;
    m_undelivered += left;
    FailLocally(wxString::Format("%ld received mail(s) of %s wait for the data folder, which went away while they "
                                 "were delivered: %s. They are delivered once it is back.",
                                 left, m_user, FromUtf8(away)));
    return true;
}

wxString CMail::SettleEarlierReceipt()
{
    // A note of received mail that does not read whole cannot tell what
    // came before: nothing of the identity's is settled, received or
    // acknowledged past it.
    if (const std::string unreadable = ReceivedFiles().Unreadable(); !unreadable.empty())
        return wxString::Format("Could not receive the mail of %s: the note of its received mail %s does not read "
                                "whole. It stays on the server until the note can be read.",
                                m_user, FromUtf8(unreadable));
    if (wxString held = RecoverDownload(); !held.empty())
        return held;
    if (wxString notListed = Delivery().DeliverLeftovers(m_user); !notListed.empty())
        return notListed;
    if (const std::string why = receipt::CannotTake(ToUtf8(Delivery().IdentityDir(m_user))); !why.empty())
        return wxString::Format("Could not receive the mail of %s: %s. It stays on the server until the folder can "
                                "be used.",
                                m_user, FromUtf8(why));
    return {};
}

receipt::Files CMail::ReceivedFiles() const
{
    return receipt::Files(ToUtf8(Delivery().IdentityDir(m_user)), ToUtf8(m_files.Download(m_user)));
}

void CMail::Acknowledged(receipt::Generation g, std::set<std::string> keys)
{
    m_sentAcks.push_back({ReceivedFiles(), g, std::move(keys)});
}

void CMail::AcknowledgementsArrived()
{
    for (const SentAck& ack : m_sentAcks) {
        // A note that cannot be written keeps the mail noted: the next
        // listing that no longer holds it forgets it.
        const std::string why =
            ack.files.KeepUnacked(ack.generation, [&](const std::string& key) { return !ack.keys.count(key); });
        if (!why.empty())
            Log(FromUtf8("The server has the acknowledgement of received mail, but " + why));
    }
    m_sentAcks.clear();
}

void CMail::Logout()
{
    CIPGlue::Logout();
    AcknowledgementsArrived();
}

namespace {

// The server's sum of the last connection table it sent that was refused
// for its content (-1 for none): that table is not fetched again.
const char* const kRefusedTableKey = "xini_refused";

long RefusedTableSum()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return GetRegistry().GetLong("MailPro", kRefusedTableKey, -1);
}

void RememberRefusedTable(long sum)
{
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        GetRegistry().WriteLong("MailPro", kRefusedTableKey, sum);
    }
    GetRegistry().SaveMailPro();
}

// What became of a connection table received from the server.
struct TableOutcome {
    bool replaced = false;
    bool refused = false; // for what it holds: not asked for again
    wxString reason;      // why it was not put in place
    wxString warning;     // logged before it is put in place
};

// Puts the compressed table `packed`, unpacked into `unpacked`, in place of
// `netIni` when it unpacks within the bound of a table, every line of it
// reads and it names connection types.
TableOutcome InstallTable(const wxString& packed, const wxString& unpacked, const wxString& netIni)
{
    TableOutcome out;
    out.reason = "it could not be read here";
    wxUint64 size = 0;
    const CBZip::Check check = CBZip::Examine(packed, transferlimits::kMaxTableBytes, size);
    if (check == CBZip::Check::kCorrupt || check == CBZip::Check::kOverLimit) {
        out.refused = true;
        out.reason = wxString::Format("it does not unpack to a table of at most %llu bytes",
                                      static_cast<unsigned long long>(transferlimits::kMaxTableBytes));
        return out;
    }
    if (check != CBZip::Check::kWhole)
        return out;
    out.reason = "it could not be unpacked onto the disk";
    if (!CBZip().Decompress(packed, unpacked, transferlimits::kMaxTableBytes))
        return out;
    out.reason = "it could not be read";
    const std::optional<std::string> table = fileutil::ReadFile(ToUtf8(unpacked));
    if (!table)
        return out;
    const CNetIni parsed = CNetIni::Parse(*table);
    out.refused = !inireaders::IsUsableTable(parsed, out.reason);
    if (out.refused)
        return out;
    if (!parsed.ReadsCleanly())
        out.warning = "The connection table from the server names a section or key more than once (" +
            parsed.DescribeProblems() + "); the last value counts";
    out.replaced = fileutil::WriteFileAtomic(ToUtf8(netIni), *table, 0644);
    out.reason = "it could not be saved";
    return out;
}

} // namespace

bool CMail::UpdateNetIni()
{
    if (netIniChecksum == 0)
        return false;
    const wxString netIni = GetAppContext().NetIniFile();
    uint32_t sum = 0;
    if (FoldedSum16(netIni, sum) && static_cast<int>(sum) == netIniChecksum)
        return false;
    if (RefusedTableSum() == netIniChecksum)
        return false;
    Log("Updating ini file");
    Write(std::string("xini\r\n"));
    std::string line, ignored;
    ReadLine(line);
    int length = 0;
    std::sscanf(line.c_str(), "%d", &length);
    ReadLine(ignored);

    const wxString packed = m_transferDir + "/Net.Ini.bz2", unpacked = m_transferDir + "/Net.Ini";
    std::error_code ec;
    fs::remove(ToUtf8(packed), ec);
    fs::remove(ToUtf8(unpacked), ec);
    if (length < 0)
        length = 0;
    const std::string shortfall = diskroom::Shortfall(
        ToUtf8(m_transferDir), static_cast<int64_t>(length) + static_cast<int64_t>(transferlimits::kMaxTableBytes));
    if (!shortfall.empty()) {
        // The table's bytes are on their way: the link goes with them.
        Log("The connection table from the server was not fetched; the old one stays");
        AbortWithError(shortfall);
    }
    // A table refused for what it holds is remembered by the sum the server
    // gave for it; one that could not be received, unpacked or saved here
    // (no room, a write error) is asked for again next time.
    TableOutcome outcome;
    outcome.reason = "it could not be received";
    if (GetFile(packed, length))
        outcome = InstallTable(packed, unpacked, netIni);
    if (!outcome.warning.empty())
        Log(outcome.warning);
    if (!outcome.replaced)
        Log("The connection table from the server was not usable (" + outcome.reason + "); the old one stays");
    if (outcome.refused)
        RememberRefusedTable(netIniChecksum);
    fs::remove(ToUtf8(packed), ec);
    fs::remove(ToUtf8(unpacked), ec);
    return true;
}

std::string CMail::WriteRefusalNotice(const std::string& what, const std::string& why, const std::string& kept,
                                      const std::optional<refusal::Contents>& contents, uint64_t bound)
{
    const std::string identity = ToUtf8(m_user);
    const std::string domain = ToUtf8(Settings()->domain);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    refusal::Notice notice;
    notice.identity = identity;
    notice.address = domain.empty() ? identity : identity + "@" + domain;
    notice.what = what;
    notice.why = why;
    notice.kept = kept;
    notice.form = refusal::FormOf(kept, bound);
    notice.bound = bound;
    notice.contents = contents;
    notice.date = refusal::MailDate(now);
    notice.messageId = "kept-aside." + std::to_string(now) + "." + Md5OfFile(kept) + "@localhost";
    const std::string path = Delivery().WriteNotice(m_user, refusal::NoticeMail(notice));
    if (path.empty())
        Log("Could not write the notice of what was kept aside; the log says where it is");
    return path;
}

void CMail::DeliverRefusalNotice(const std::string& path)
{
    if (path.empty())
        return;
    const wxString file = FromUtf8(path);
    // Written here, not received: the usage log tells it apart.
    if (Delivery().DeliverNotice(file, m_user)) {
        CDelivery::FinishDelivered(file);
        Log(wxString::Format("A notice of what was kept aside is in the mailbox of %s", m_user));
    }
}

bool CMail::ConfirmResume(bool isSend)
{
    if (Settings()->autorestart)
        return true;
    // The transfer waits for the answer, as long as it would wait for the
    // server; going on wastes nothing on the link, so no answer is a Yes.
    const int bound = std::max(1, TransferTimeout());
    const char* what = isSend ? "send" : "receive";
    const WorkerAnswer answer = GetNotifier().AskAndWait(
        wxString::Format("A previous %s transfer has been detected. Click \"Yes\" to resume and \"No\" to start "
                         "fresh.",
                         what),
        "Confirm", std::chrono::seconds(bound), [this] { return IsCancelled(); });
    switch (answer) {
    case WorkerAnswer::kYes:
        return true;
    case WorkerAnswer::kNo:
        return false;
    case WorkerAnswer::kUnanswered:
        Log(wxString::Format("No answer to the resume question within %d seconds: the previous %s transfer is "
                             "resumed without an answer",
                             bound, what));
        return true;
    case WorkerAnswer::kStopped:
        break;
    }
    // Stopped while asking: the restart files stay for the next transfer.
    AbortWithError(std::string(isSend ? "SendMail: Transfer canceled by user." : "GetMail: Transfer canceled by user."));
}

void CMail::PurgeRestartFiles()
{
    const wxString text = "You are about to remove the restart files and all pending mail in the Outbox.\r\n"
                          "Purging these files should fix any problems caused by mistakenly trying to send/receive "
                          "huge files.\r\n"
                          "You might also try purging files on the server using the Filters->Configure menu should "
                          "you continue to have problems.\r\n"
                          "\r\n"
                          "Continue purging the restart files?";
    if (!GetNotifier().Confirm(text, false, "Confirm"))
        return;
    CInit init;
    init.ClearOutBox();
    CTransferFiles(init.GetTransferDir()).Purge();
}
