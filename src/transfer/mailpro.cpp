#include "transfer/mailpro.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <wx/filename.h>
#include <wx/wfstream.h>

#include "base/bzipstream.h"
#include "base/fileutil.h"
#include "base/md5.h"
#include "base/textutil.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailrobot/remotemailaccounts.h"
#include "mailservice/datafolders.h"
#include "platform/appcontext.h"
#include "settings/configlock.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/archivecopy.h"
#include "transfer/batchfile.h"
#include "transfer/diskroom.h"
#include "transfer/localname.h"
#include "transfer/openbelow.h"
#include "transfer/receipt.h"
#include "transfer/refused.h"
#include "transfer/sendingfolder.h"

namespace fs = std::filesystem;
using fileutil::FileSize;
using fileutil::FoldedSum16;
using fileutil::FromUtf8;
using fileutil::ToUtf8;

namespace {

// A header field must stay on its line.
std::string OneLine(std::string s)
{
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

constexpr receipt::Generation kBlock = receipt::Generation::kBlock;

std::string Why(int error) { return std::strerror(error); }

// Copies `size` bytes from `in` into the new file `target`; false with
// `why` when it could not.
bool CopyMessage(std::FILE* in, const std::string& batch, const std::string& target, int64_t size, std::string& why)
{
    const fileutil::UniqueFd fd(fileutil::CreateExclusive(target, 0600));
    if (!fd) {
        why = "could not create " + target + ": " + Why(errno);
        return false;
    }
    char buf[4096];
    for (int64_t left = size; left > 0;) {
        const size_t n = std::fread(buf, 1, static_cast<size_t>(std::min<int64_t>(left, sizeof buf)), in);
        if (n == 0) {
            why = std::ferror(in) ? "could not read " + batch + ": " + Why(errno) : batch + " ended before its messages did";
            return false;
        }
        if (!fileutil::WriteAll(fd.Get(), std::string_view(buf, n))) {
            why = "could not write " + target + ": " + Why(errno);
            return false;
        }
        left -= static_cast<int64_t>(n);
    }
    return true;
}

// Writes the note of the batch's sum into the extraction `stage`; false
// with `why` when it could not.
bool WriteBatchNote(const std::string& stage, long sum, std::string& why)
{
    const std::string note = fileutil::JoinPath(stage, receipt::Files::BatchNoteName());
    const fileutil::UniqueFd fd(fileutil::CreateExclusive(note, 0600));
    if (fd && fileutil::WriteAll(fd.Get(), std::to_string(sum) + "\n"))
        return true;
    why = "could not write " + note + ": " + Why(errno);
    return false;
}

// Makes `stage` afresh, an empty private folder; "" or what failed and why.
std::string FreshStage(const std::string& stage)
{
    std::error_code ec;
    fs::remove_all(stage, ec);
    if (ec)
        return "could not remove " + stage + ": " + ec.message();
    if (const std::string why = datafolders::Make(stage); !why.empty())
        return "could not create " + stage + ": " + why;
    return {};
}

} // namespace

CMailPro::~CMailPro() = default;

// ---------------------------------------------------------------------------
// Upload

void CMailPro::LogBelowLink(const std::string& file)
{
    Log(wxString::Format("%s lies in a folder that is a symbolic link now; it is left alone and not sent",
                         FromUtf8(file)));
}

bool CMailPro::AddRecord(batchfile::Writer& writer, const std::string& line, const std::string& source, int64_t size,
                         const std::string& folder)
{
    using Added = batchfile::Writer::Added;
    const Added added = writer.AddFile(
        line, source, size, [this] { return IsCancelled(); }, folder);
    if (added == Added::kNotOpened) {
        if (!folder.empty() && (errno == ELOOP || errno == ENOTDIR)) {
            LogBelowLink(source);
            return false;
        }
        Readable(FromUtf8(source)); // names it, unless it is gone
        return false;
    }
    if (added == Added::kNotWritten)
        return false; // the batch's fault, not the file's: BuildUploadBatch says why
    Log(FromUtf8(line));
    if (added == Added::kCutOut && !IsCancelled())
        Log(wxString::Format("%s changed while it was copied; it goes with the next transfer", FromUtf8(source)));
    return added == Added::kAdded;
}

void CMailPro::AddOutboxRecords(batchfile::Writer& writer, BatchMap& map)
{
    if (!m_sendList.empty())
        Log(wxString::Format("Sending %ld email(s)", static_cast<long>(m_sendList.size())));
    for (const wxString& path : m_sendList) {
        if (IsCancelled() || writer.WriteError() != 0)
            break;
        const int64_t size = FileSize(path);
        if (size < 0) {
            Readable(path); // names it, unless it is gone
            continue;
        }
        if (size > kMaxFileSize) {
            Log(wxString::Format("%s is too large to send", path));
            continue;
        }
        const std::string name = fs::path(ToUtf8(path)).filename().string();
        NoteIdentity(ToUtf8(path));
        if (AddRecord(writer, batchfile::RecordLine(name, size), ToUtf8(path), size))
            map.emplace_back(name, ToUtf8(path));
    }
}

void CMailPro::AddFileTransferRecords(batchfile::Writer& writer, BatchMap& map)
{
    CFileTransferAccounts accounts;
    CMapLongToFileInfo outbound = accounts.GetOutboundAccounts();
    const long count = static_cast<long>(outbound.size());
    if (count == 0)
        return;
    COutbox outbox = Outbox();
    std::optional<CSentRecord> sent = outbox.ReadRecord("which names files sent already; the files to transfer wait");
    if (!sent)
        return;
    const std::map<std::string, CSentRecord::Entry> before = sent->Entries();
    for (long k = 0; k < count && !IsCancelled() && writer.WriteError() == 0; ++k)
        AddAccountRecords(writer, accounts, outbound, outbound[k], map, *sent);
    outbox.SaveChanged(*sent, before);
}

void CMailPro::AddAccountRecords(batchfile::Writer& writer, const CFileTransferAccounts& accounts,
                                 const CMapLongToFileInfo& outbound, const t_CFileTransferInfo& info, BatchMap& map,
                                 CSentRecord& sent)
{
    // Every file of its folder and the folders below; one still being
    // written waits until it is whole.
    sendingfolder::Ready ready = sendingfolder::Settled(ToUtf8(info.Folder), info.Mask);
    std::vector<std::string>& files = ready.files;
    Step("files-listed");
    for (const std::string& link : ready.links)
        Log(wxString::Format("%s is a symbolic link; it is left alone and not sent", FromUtf8(link)));
    for (const std::string& file : ready.written)
        Log(wxString::Format("%s is still being written; it goes once it is whole", FromUtf8(file)));
    COutbox outbox = Outbox();
    std::erase_if(files, [&](const std::string& file) { return outbox.SentBefore(file, sent); });
    if (files.empty() || !OutboxApart(info, files.size()) || !ReceivingApart(info, accounts, files.size()) ||
        !ArchiveApart(info, outbound, files.size()))
        return;
    Log(wxString::Format("Sending %ld file(s) from %s", static_cast<long>(files.size()), info.Folder));
    const std::string folder = ToUtf8(info.Folder);
    const std::string fields = "email " + ToUtf8(accounts.AccountAddress(info.Account)) + " " +
        ToUtf8(info.RemoteEmail) + " " + ToUtf8(info.Subject);
    for (const std::string& file : files) {
        if (IsCancelled() || writer.WriteError() != 0)
            break;
        const int64_t size = FileSize(FromUtf8(file));
        if (size < 0) {
            Readable(FromUtf8(file)); // names it, unless it is gone
            continue;
        }
        if (size > kMaxFileSize) {
            Log(wxString::Format("%s is too large to send", FromUtf8(file)));
            continue;
        }
        // Another user may swap a folder inside this one for a link once
        // it was listed: nothing is read through it, neither for the
        // archive nor for the batch.
        if (!openbelow::OpenRegularBelow(folder, file) && (errno == ELOOP || errno == ENOTDIR)) {
            LogBelowLink(file);
            continue;
        }
        std::string archived;
        if (info.Archive && !KeepArchiveCopy(file, info.ArchivePath, folder, archived))
            continue;
        std::string name = fs::path(file).filename().string();
        std::replace(name.begin(), name.end(), ' ', '_');
        NoteIdentity(file);
        if (!AddRecord(writer, OneLine(batchfile::RecordLine(name, size, fields)), file, size, folder)) {
            if (!archived.empty())
                Remove(FromUtf8(archived)); // the file did not go
            continue;
        }
        map.emplace_back(name, file);
    }
}

bool CMailPro::KeepArchiveCopy(const std::string& file, const wxString& folder, const std::string& sending,
                               std::string& made)
{
    const archivecopy::Kept kept = archivecopy::Keep(file, ToUtf8(folder), sending);
    made = kept.made;
    if (kept.why.empty()) {
        if (!kept.made.empty() && !kept.refused.empty())
            Log(wxString::Format("The disk of the archive folder %s refused the name %s; the copy of %s is kept as %s",
                                 folder, FromUtf8(kept.refused), FromUtf8(file),
                                 FromUtf8(fs::path(kept.made).filename().string())));
        return true;
    }
    FailLocally(wxString::Format("Could not keep a copy of %s in the archive folder %s (%s); the file waits "
                                 "until its copy can be kept",
                                 FromUtf8(file), folder, FromUtf8(kept.why)));
    return false;
}

bool CMailPro::ArchiveApart(const t_CFileTransferInfo& info, const CMapLongToFileInfo& outbound, size_t files)
{
    if (!info.Archive)
        return true;
    // An archive in the folder it keeps copies of: each copy would be found
    // there and sent again, and removed once the server took it; the folder
    // itself: the file would be its own copy, removed once it went.
    if (archivecopy::WithinFolder(ToUtf8(info.ArchivePath), ToUtf8(info.Folder))) {
        FailLocally(wxString::Format("The archive folder %s of the file-transfer account %s is its folder %s or lies "
                                     "inside it: what it keeps would be sent again. The %ld file(s) of the account "
                                     "wait until its archive folder is set outside %s",
                                     info.ArchivePath, info.Account, info.Folder, static_cast<long>(files),
                                     info.Folder));
        return false;
    }
    // So too in the folder another account sends from: that account would
    // send each copy again, and remove it from the archive.
    for (const auto& entry : outbound) {
        const t_CFileTransferInfo& other = entry.second;
        if (!archivecopy::WithinFolder(ToUtf8(info.ArchivePath), ToUtf8(other.Folder)))
            continue;
        FailLocally(wxString::Format("The archive folder %s of the file-transfer account %s lies inside the folder "
                                     "%s that the file-transfer account %s sends from: what it keeps would be sent "
                                     "again. The %ld file(s) of the account wait until its archive folder is set "
                                     "outside %s",
                                     info.ArchivePath, info.Account, other.Folder, other.Account,
                                     static_cast<long>(files), other.Folder));
        return false;
    }
    return true;
}

bool CMailPro::ReceivingApart(const t_CFileTransferInfo& info, const CFileTransferAccounts& accounts, size_t files)
{
    CMapStringToFileInfo all;
    accounts.CopyTo(all);
    for (const auto& [name, other] : all) {
        if (other.Direction == CFileTransferAccounts::ToServer ||
            !archivecopy::WithinFolder(ToUtf8(other.Folder), ToUtf8(info.Folder)))
            continue;
        FailLocally(wxString::Format("The folder %s of the receiving file-transfer account %s is the folder %s that "
                                     "the file-transfer account %s sends from or lies inside it: what it received "
                                     "would be mailed out and removed. The %ld file(s) of the account %s wait until "
                                     "the two folders are set apart",
                                     other.Folder, name, info.Folder, info.Account, static_cast<long>(files),
                                     info.Account));
        return false;
    }
    return true;
}

bool CMailPro::OutboxApart(const t_CFileTransferInfo& info, size_t files)
{
    const std::string folder = ToUtf8(info.Folder);
    const wxString outbox = CInit().GetOutBoxDir();
    const wxString dataDir = GetAppContext().DataDir();
    wxString clash;
    if (archivecopy::WithinFolder(ToUtf8(outbox), folder) || archivecopy::WithinFolder(folder, ToUtf8(outbox)))
        clash = wxString::Format("is the outbox %s, lies inside it or holds it: each mail would go twice, as mail "
                                 "and as a file of the account",
                                 outbox);
    else if (!dataDir.empty() && archivecopy::WithinFolder(ToUtf8(dataDir), folder))
        clash = wxString::Format("is the data folder %s or holds it: the program's own files would be mailed out "
                                 "and removed",
                                 dataDir);
    if (clash.empty())
        return true;
    FailLocally(wxString::Format("The folder %s of the file-transfer account %s %s. The %ld file(s) of the account "
                                 "wait until its folder is set apart",
                                 info.Folder, info.Account, clash, static_cast<long>(files)));
    return false;
}

bool CMailPro::AddFetchOrder(batchfile::Writer& writer, bool& written)
{
    written = false;
    CRemoteMailAccounts remote;
    if (!remote.IsFetchingEnabled())
        return false;
    const std::string config = ToUtf8(remote.BuildFetchConfig());
    const std::string mailbox = OneLine(ToUtf8(Settings()->gateway.username) + "@" + ToUtf8(Settings()->domain));
    const std::string fields = std::string("fetch ") + (remote.FetchAsynchronously ? "1" : "0") + " " +
        (remote.EnableDebugLogging ? "1" : "0") + " " + std::to_string(remote.MaxMessages);
    written = writer.AddBytes(batchfile::RecordLine(mailbox, static_cast<int64_t>(config.size()), fields), config);
    return true;
}

bool CMailPro::BuildUploadBatch(const wxString& batch, const wxString& compressed, const wxString& mapPath)
{
    Remove(compressed);
    Remove(batch);
    batchfile::Writer writer;
    if (!writer.Create(ToUtf8(batch))) {
        const int error = errno;
        Log("Can't create temp upload file.");
        FailLocally(wxString::Format("Could not create %s (%s); what there is to send waits for the next transfer",
                                     batch, FromUtf8(std::strerror(error))));
        return false;
    }
    BatchMap map;
    AddOutboxRecords(writer, map);
    if (Settings()->fileTransfer)
        AddFileTransferRecords(writer, map);
    bool fetchOrder = false;
    const bool fetching = writer.WriteError() == 0 && AddFetchOrder(writer, fetchOrder);
    if (!fetching && map.empty() && writer.WriteError() == 0) {
        // What was listed but could not be taken is named already.
        if (!FailedLocally())
            Log("No files to send");
        return false;
    }
    const bool finished = writer.Finish();
    if (writer.WriteError() != 0)
        return StagingFailed(batch, writer.WriteError());
    if (!finished || (map.empty() && !fetchOrder)) {
        Log("Can't create temp upload file.");
        FailLocally(wxString::Format("Could not write %s; what there is to send waits for the next transfer", batch));
        return false;
    }
    return SealUploadBatch(batch, compressed, mapPath, map);
}

bool CMailPro::StagingFailed(const wxString& file, int error)
{
    // The batch goes whole or not at all: what was staged is taken away, and
    // with it the room it took.
    DeleteUploadFiles();
    if (diskroom::IsNoRoom(error))
        FailLocally(FromUtf8(diskroom::NoRoom(ToUtf8(m_transferDir), error, "the upload batch with its compressed copy",
                                              StagingNeed())) +
                    "; what there is to send waits until then");
    else
        FailLocally(wxString::Format("Could not write %s (%s); what there is to send waits for the next transfer", file,
                                     FromUtf8(std::strerror(error))));
    return false;
}

int64_t CMailPro::StagingNeed()
{
    // Each file once in the batch and about once more compressed, with the
    // header lines and what compression adds to bytes it cannot shrink.
    int64_t files = 0, count = 0;
    const auto add = [&](const wxString& path) {
        files += std::max<int64_t>(0, FileSize(path));
        ++count;
    };
    for (const wxString& path : m_sendList)
        add(path);
    if (Settings()->fileTransfer) {
        CFileTransferAccounts accounts;
        for (const auto& [index, info] : accounts.GetOutboundAccounts())
            for (const sendingfolder::File& file : sendingfolder::List(ToUtf8(info.Folder), info.Mask).files)
                add(FromUtf8(file.path));
    }
    return 2 * files + files / 100 + count * 1024 + 64 * 1024;
}

bool CMailPro::SealUploadBatch(const wxString& batch, const wxString& compressed, const wxString& mapPath,
                               const BatchMap& map)
{
    errno = 0;
    Identities identities;
    for (const auto& entry : map)
        if (const std::optional<CSentRecord::Identity> identity = IdentityOf(entry.second))
            identities[entry.second] = *identity;
    if (!WriteBatchMap(map, mapPath, identities)) {
        if (const int error = errno; diskroom::IsNoRoom(error))
            return StagingFailed(mapPath, error);
        Log("Could not create map state file");
        FailLocally(wxString::Format("Could not write %s; what there is to send waits for the next transfer", mapPath));
        Cancel();
        return false;
    }
    if (!IsCancelled()) {
        CBZip bzip;
        if (!bzip.Compress(batch, compressed)) {
            if (bzip.WriteError() != 0)
                return StagingFailed(compressed, bzip.WriteError());
            Log("Can't create temp upload file.");
            FailLocally(
                wxString::Format("Could not write %s; what there is to send waits for the next transfer", compressed));
            return false;
        }
        ::chmod(ToUtf8(compressed).c_str(), 0600);
        fileutil::SyncFile(ToUtf8(compressed));
    }
    return true;
}

void CMailPro::Send()
{
    const wxString batch = BatchPath(), compressed = batch + ".bz2", mapPath = batch + ".map";
    BatchMap map;
    // The purge asks for a new batch, and so does a high-priority request
    // until a batch carries it: what the server holds is settled first,
    // and nothing earlier goes on.
    const std::optional<resume::UploadPlan> plan = SettleEarlierUploads(
        [&] {
            if (m_files.FreshAsked() || (Settings()->hiprioritymsg && !CarriesOutbox(map)))
                return false;
            return ConfirmResume(true);
        },
        map);
    if (!plan)
        return;
    if (!plan->goOn) {
        if (!BuildUploadBatch(batch, compressed, mapPath))
            return;
        uploadRestartOffset = 0;
    }
    if (IsCancelled()) {
        DeleteUploadFiles();
        return;
    }
    if (!ReadBatchMap(map, mapPath, &m_identities)) {
        Log("State files are corrupted. Try purging restart files if error persists.");
        DeleteUploadFiles();
        return;
    }
    SendBatch(plan->offset, plan->goOn, map);
}

bool CMailPro::CarriesOutbox(const BatchMap& map) const
{
    std::set<std::string> carried;
    for (const auto& entry : map)
        carried.insert(entry.second);
    return std::all_of(m_sendList.begin(), m_sendList.end(),
                       [&](const wxString& path) { return carried.count(ToUtf8(path)) != 0; });
}

void CMailPro::SendBatch(int64_t offset, bool goOn, const BatchMap& map)
{
    const wxString compressed = BatchPath() + ".bz2";
    uint32_t sum = 0;
    FoldedSum16(compressed, sum);
    const int64_t length = FileSize(compressed) - offset;
    Log(wxString::Format("Sending mail size = %lld bytes", static_cast<long long>(length)));
    Step("before-xsend");
    Write("xsend client.x.bz2 " + std::to_string(length) + " " + (goOn ? "1" : "0") + "\r\n");
    SendMail(compressed, offset, length);
    Step("upload-sent");
    char first[511], second[255];
    ReadLine(first, sizeof first);
    ReadLine(second, sizeof second);
    if (std::strncmp(first, "ACK", 3) == 0) {
        Step("upload-acknowledged");
        // A batch that cannot be read through stays for the next transfer,
        // which acknowledges it then (named, nothing goes again).
        if (!AcknowledgeBatch(BatchPath(), map))
            return;
        DeleteUploadFiles();
        RememberAcknowledgedUpload(static_cast<long>(sum));
        m_sendList.clear();
    } else {
        std::string text = first;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        Log(wxString::Format("Server msg: %s\nTry purging restart files if error persists.", FromUtf8(text)));
        m_uploadFailed = true;
    }
}

// ---------------------------------------------------------------------------
// Download

wxString CMailPro::DownloadPath() const { return m_files.Download(m_user); }

void CMailPro::SaveDownloadSum(long sum)
{
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        GetRegistry().WriteLong("MailPro", "xack_" + textutil::Lower(m_user), sum);
        GetRegistry().xack = static_cast<int>(sum);
    }
    GetRegistry().SaveMailPro();
}

wxString CMailPro::RecoverDownload()
{
    if (wxString held = OtherGenerationWaits(kBlock); !held.empty())
        return held;
    const wxString dec = DownloadPath(), comp = dec + ".bz2";
    const receipt::Files files = ReceivedFiles();
    const std::string ready = files.Committed(kBlock), stage = files.Stage(kBlock);
    std::error_code ec;
    resume::RecoveryFacts facts;
    facts.committedPresent = fs::exists(ready, ec);
    if (facts.committedPresent) {
        std::string why;
        facts.committedSum = files.ReadBatchSum(why);
        if (!why.empty())
            return NotPlacedLine("could not read " + files.BatchNote() + ": " + why, ready);
    }
    uint32_t sum = 0;
    if (Exists(comp) && FoldedSum16(comp, sum))
        facts.compressedSum = sum;
    facts.savedSum = SavedDownloadSum();
    const resume::RecoveryPlan plan = resume::PlanDownloadRecovery(facts);
    if (plan.saveSum)
        SaveDownloadSum(*plan.saveSum);
    if (plan.dropBatch) {
        Remove(comp);
        Remove(dec);
    }
    // Nothing new comes down, and nothing is acknowledged, before the mail
    // of the committed batch is in the identity's folder.
    fs::remove_all(stage, ec); // an extraction that never finished
    if (plan.settleCommitted)
        if (const std::string why = PlaceReady(ready).why; !why.empty())
            return NotPlacedLine(why, ready);
    // Nothing waits on the server: nothing noted can come again, and a
    // batch begun can never go on.
    if (messagesWaiting == 0 && pendingDownload == 0) {
        if (const std::string why = files.KeepUnacked(kBlock, [](const std::string&) { return false; }); !why.empty())
            return FromUtf8("Could not settle the mail received before: " + why);
        Remove(comp);
        Remove(dec);
    }
    return {};
}

bool CMailPro::UnackedInBatch(std::set<std::string>& unacked, std::string& why)
{
    // A batch holds all the mail the server keeps for the identity: what it
    // no longer holds was acknowledged after all.
    std::set<std::string> listed;
    for (const ReceiveEntry& e : m_receiveList)
        listed.insert(std::to_string(e.size) + " " + e.name);
    const receipt::Files files = ReceivedFiles();
    why = files.KeepUnacked(kBlock, [&](const std::string& key) { return listed.count(receipt::ListedOf(key)) > 0; });
    if (!why.empty())
        return false;
    receipt::NoteRead note = files.ReadUnacked(kBlock);
    why = note.why;
    unacked = std::move(note.keys);
    return why.empty();
}

receipt::Placed CMailPro::PlaceReady(const std::string& ready)
{
    receipt::Placed placed;
    placed.why = ReceivedFiles().NoteCommitted(kBlock);
    if (placed.why.empty())
        placed = receipt::Place(ready, ToUtf8(Delivery().IdentityDir(m_user)));
    return placed;
}

resume::DownloadPlan CMailPro::StartDownload(const wxString& comp)
{
    resume::DownloadFacts facts;
    facts.pendingDownload = pendingDownload;
    facts.partialPresent = Exists(comp);
    facts.partialSize = FileSize(comp);
    facts.savedSum = SavedDownloadSum();
    const resume::DownloadPlan plan = resume::PlanDownload(facts, [this] { return ConfirmResume(false); });
    if (plan.start == resume::DownloadStart::kAfterXack) {
        Write("xack " + std::to_string(plan.xackSum) + "\r\n");
    } else if (plan.start == resume::DownloadStart::kAfterServerReset) {
        Write(std::string("xsvrrst\r\n"));
        std::string ignored;
        ReadLine(ignored);
    }
    if (plan.start != resume::DownloadStart::kGoOn)
        Remove(comp);
    Write("xget " + std::to_string(plan.offset) + "\r\n");
    return plan;
}

resume::XgetReply CMailPro::ReadXgetReply(const resume::DownloadPlan& plan)
{
    std::string line;
    ReadLine(line);
    const resume::XgetReply reply = resume::ParseXgetReply(line);
    if (!resume::AcceptsXgetReply(reply, plan, messagesWaiting, kMaxFileSize)) {
        char text[1400];
        std::snprintf(text, sizeof text, "Corrupt data stream. Aborting transaction : %d %s: %s %lld %lld",
                      messagesWaiting, line.c_str(), reply.name.c_str(), reply.size, reply.count);
        AbortWithError(std::string(text));
    }
    std::string second;
    ReadLine(second);
    while (!second.empty() && (second.back() == '\n' || second.back() == '\r'))
        second.pop_back();
    if (reply.count > 0)
        Log(wxString::Format("Receiving %lld mail messages total size = %lld bytes", reply.count, reply.size));
    else if (reply.count == -1)
        Log(wxString::Format("Continuing prior download with remaining size = %lld bytes", reply.size));
    else
        Log(wxString::Format("No mail on server: %s %lld %d - %s", FromUtf8(reply.name), reply.size, 0,
                             FromUtf8(second)));
    return reply;
}

void CMailPro::List()
{
    const wxString dec = DownloadPath(), comp = dec + ".bz2";
    m_payloadOffset = -1;
    const resume::DownloadPlan plan = StartDownload(comp);
    m_receiveList.clear();
    const resume::XgetReply reply = ReadXgetReply(plan);
    Remove(dec);
    if (reply.count == 0 && reply.size == 0 && plan.start != resume::DownloadStart::kGoOn) {
        Remove(comp);
        return;
    }
    // The compressed batch itself is the first thing a download writes.
    if (const std::string shortfall = diskroom::Shortfall(ToUtf8(m_transferDir), reply.size); !shortfall.empty())
        AbortWithError(shortfall);
    // The reply's size is within what GetFile takes: a false result is a
    // file here that could not be opened or written (logged).
    if (!GetFile(comp, reply.size)) {
        Remove(comp);
        AbortLocally("Failed to create/download block");
    }
    Step("downloaded");
    uint32_t sum = 0;
    if (!FoldedSum16(comp, sum)) {
        const int error = errno;
        Remove(comp);
        AbortLocally(wxString::Format("Failed to decompress block. Aborting transcation: could not read %s: %s", comp,
                                      FromUtf8(Why(error))));
    }
    m_downloadSum = static_cast<long>(sum);
    UnpackDownload(comp, dec);
}

namespace {

const char* const kUnreadableBatch = "Could not read the received download batch";

} // namespace

void CMailPro::FailDownload(const wxString& comp, const wxString& dec, const std::string& why, Cause cause)
{
    m_receiveList.clear();
    m_payloadOffset = -1;
    Remove(comp);
    Remove(dec);
    if (cause == Cause::kFiles)
        AbortLocally(FromUtf8(why));
    AbortWithError(why);
}

batchfile::Error CMailPro::ReadBatchIndex(const wxString& comp, const wxString& dec, batchfile::Index& index)
{
    batchfile::Error error = batchfile::Error::kUnreadable;
    {
        wxFileInputStream file(fileutil::OpenFd(ToUtf8(comp), O_RDONLY).Release()); // the stream owns it
        if (!file.IsOk())
            FailDownload(comp, dec, kUnreadableBatch);
        wxBZipInputStream unpacked(file);
        error = batchfile::ReadDownloadIndex(unpacked, index);
    }
    m_indexLines.clear();
    for (const batchfile::Record& record : index.records)
        m_indexLines.push_back(record.name + " " + record.sizeText);
    return error;
}

std::string CMailPro::JudgeBatch(const wxString& comp, const wxString& dec, const batchfile::Index& index,
                                 batchfile::Error indexError, bool& damaged)
{
    // Whether the bytes are the server's own: every bzip2 block decompressed
    // whole has passed its check, so a stream that ends cleanly, or runs a
    // whole block past what is judged, vouches for what is judged. A batch
    // damaged on the way fails a check instead; only its very bytes can be
    // recognised again.
    const bool indexRead = indexError == batchfile::Error::kNone;
    const wxUint64 judged = indexRead
        ? static_cast<wxUint64>(index.Total())
        : static_cast<wxUint64>(index.indexBytes) + transferlimits::kMaxIndexLineBytes + 2;
    wxUint64 unpackedSize = 0, trailing = 0;
    const CBZip::Check check = CBZip::Examine(comp, judged + CBZip::kMaxBlockOutput, unpackedSize, &trailing);
    if (check == CBZip::Check::kUnreadable ||
        (indexError == batchfile::Error::kUnreadable && check != CBZip::Check::kCorrupt))
        FailDownload(comp, dec, kUnreadableBatch); // this machine's fault, not the server's
    damaged = check == CBZip::Check::kCorrupt;
    if (damaged)
        return "Failed to decompress block. Aborting transcation";
    if (!indexRead)
        return std::string("Corrupt download batch: ") + batchfile::DescribeIndexError(indexError);
    if (check == CBZip::Check::kOverLimit || unpackedSize != judged)
        return "Corrupt download batch: its index does not match its messages";
    // Exactly one batch: bytes after it are none of it (a resume that met
    // a batch the server built anew puts the new one's tail there).
    if (trailing != 0)
        return "Corrupt download batch: " + std::to_string(trailing) + " bytes follow its compressed data";
    return {};
}

refusal::Content CMailPro::RefusedBatch(const wxString& comp, const wxString& dec, batchfile::Error indexError,
                                        const batchfile::Record& refusedLine, bool damaged)
{
    std::vector<std::string> lines = m_indexLines;
    if (indexError != batchfile::Error::kNone)
        lines.push_back("refused " + std::string(batchfile::DescribeIndexError(indexError)) + " " +
                        refusedLine.name + " " + refusedLine.sizeText);
    if (!damaged && !lines.empty())
        return refusal::ByIndex(ToUtf8(m_user), lines);
    // Damaged on the way, or an index that names nothing to know it by: the
    // batch is known by its very bytes.
    refusal::Content content =
        refusal::ByBytes(ToUtf8(m_user), refusal::Kind::kBatch, Md5OfFile(ToUtf8(comp)), FileSize(comp));
    if (content.marks.empty())
        FailDownload(comp, dec, kUnreadableBatch);
    return content;
}

void CMailPro::UnpackDownload(const wxString& comp, const wxString& dec)
{
    // The index comes first and is read within fixed bounds; what it
    // declares then bounds the decompression of the whole batch, which must
    // hold exactly the declared messages. Anything else is refused before a
    // byte of it is extracted or acknowledged.
    batchfile::Index index;
    const batchfile::Error indexError = ReadBatchIndex(comp, dec, index);
    bool damaged = false;
    if (const std::string why = JudgeBatch(comp, dec, index, indexError, damaged); !why.empty()) {
        RefuseBatch(comp, dec, why, RefusedBatch(comp, dec, indexError, index.refused, damaged));
        return;
    }
    // Unpacking writes the batch whole, then every message once more.
    if (const std::string shortfall = diskroom::Shortfall(ToUtf8(m_transferDir), index.Total() + index.declared);
        !shortfall.empty())
        FailDownload(comp, dec, shortfall, Cause::kRoom);
    if (!CBZip().Decompress(comp, dec, static_cast<wxUint64>(index.Total())) || FileSize(dec) != index.Total())
        FailDownload(comp, dec, "Could not unpack the received mail onto the disk");
    Step("decompressed");
    m_receiveList.clear();
    for (batchfile::Record& record : index.records)
        m_receiveList.push_back({std::move(record.name), record.size});
    m_payloadOffset = index.indexBytes;
}

void CMailPro::RefuseBatch(const wxString& comp, const wxString& dec, const std::string& why,
                           const refusal::Content& content)
{
    m_receiveList.clear();
    m_payloadOffset = -1;
    Remove(dec);
    const std::string what = "The download batch";
    Log(FromUtf8(refusal::RefusedLine("the download batch", why)));
    CRefusedContent record(m_transferDir);
    if (record.Judge(content) == refusal::Verdict::kRefuse) {
        if (!record.Note(content))
            Log(refusal::kNotNotedLine);
        Remove(comp);
        AbortWithError(refusal::NotAcknowledgedLine(what));
    }
    // Refused before: kept aside and acknowledged, so that the identity's
    // later mail can come.
    const std::string kept = CRefusedContent::KeepAside(ToUtf8(comp), m_user, refusal::kBatch);
    if (kept.empty()) {
        Remove(comp);
        AbortLocally(FromUtf8(refusal::KeepAsideFailedLine("download batch")));
    }
    // A batch holds many messages: no more than the largest file the
    // transfer moves.
    const std::string notice = WriteRefusalNotice("the download batch", why, kept, refusal::DescribeBatch(kept),
                                                  static_cast<uint64_t>(kMaxFileSize));
    SaveDownloadSum(m_downloadSum);
    Log(FromUtf8(refusal::SettledLine(what, why, kept)));
    Write(std::string("ACK\r\n"));
    Step("acknowledged");
    record.Forget(content);
    DeliverRefusalNotice(notice);
}

bool CMailPro::ExtractMessages(const std::string& stage, std::string& why)
{
    const std::string privateDir = ToUtf8(Delivery().IdentityDir(m_user));
    const std::string batch = ToUtf8(DownloadPath());
    const fileutil::UniqueFile in = fileutil::OpenFile(batch, "rb");
    if (!in || ::fseeko(in.get(), static_cast<off_t>(m_payloadOffset), SEEK_SET) != 0) {
        why = "could not read " + batch + ": " + Why(errno);
        return false;
    }
    // The batch this extraction comes from, known by its sum once it is
    // committed, so that it is never taken for another.
    if (!WriteBatchNote(stage, m_downloadSum, why))
        return false;
    // Names unique among the batch and beside the mail still waiting in the
    // identity's folder, short enough for every folder they go through.
    localname::NamePicker names(
        [&](const std::string& name) {
            std::error_code ec;
            return fs::exists(fileutil::JoinPath(privateDir, name), ec);
        },
        stage);
    std::set<std::string> unacked;
    if (!UnackedInBatch(unacked, why))
        return false;
    m_batchKeys.clear();
    std::string received;
    for (const ReceiveEntry& e : m_receiveList) {
        if (IsCancelled())
            return false;
        const std::string target = fileutil::JoinPath(stage, names.Pick(e.name));
        Log(wxString::Format("Receiving %s %lld", FromUtf8(refusal::LoggedName(e.name)), static_cast<long long>(e.size)));
        if (names.RefusedByDisk())
            Log(wxString::Format("The disk of %s refused the name %s; the mail is received as %s", FromUtf8(stage),
                                 FromUtf8(refusal::LoggedName(e.name)), FromUtf8(fs::path(target).filename().string())));
        if (!CopyMessage(in.get(), batch, target, e.size, why))
            return false;
        const std::string key = receipt::UnackedKey(Md5OfFile(target), e.size, e.name);
        m_batchKeys.insert(key);
        if (unacked.count(key) > 0) {
            Log(wxString::Format("%s came again: it was received before", FromUtf8(refusal::LoggedName(e.name))));
            Remove(FromUtf8(target));
        } else {
            received += key + "\n";
        }
    }
    const std::string note = fileutil::JoinPath(stage, receipt::Files::CommittedNoteName(kBlock));
    if (!fileutil::WriteFileAtomic(note, received, 0600)) {
        why = "could not write " + note + ": " + Why(errno);
        return false;
    }
    // Every extracted file is on disk before the extraction is committed:
    // one flush of the file system for all of them, not one per file.
    const fileutil::UniqueFd dir = fileutil::OpenFd(stage, O_RDONLY | O_DIRECTORY);
    if (!dir || ::syncfs(dir.Get()) != 0) {
        why = "could not save " + stage + " to the disk: " + Why(errno);
        return false;
    }
    return true;
}

void CMailPro::Receive()
{
    if (m_payloadOffset < 0)
        return; // nothing came down
    const wxString dec = DownloadPath(), comp = dec + ".bz2";
    const receipt::Files files = ReceivedFiles();
    const std::string stage = files.Stage(kBlock), ready = files.Committed(kBlock);
    std::error_code ec;
    std::string why = FreshStage(stage);
    if (!why.empty() || !ExtractMessages(stage, why)) {
        fs::remove_all(stage, ec);
        if (IsCancelled())
            AbortWithError(std::string("GetMail: Transfer canceled by user."));
        // Not acknowledged: the server sends the batch again.
        Remove(comp);
        Remove(dec);
        AbortLocally("Could not extract the received mail: " + FromUtf8(why));
    }
    fileutil::SyncFile(stage);
    Step("extracted");
    // Committed whole or not at all; never onto another batch's mail.
    fs::rename(stage, ready, ec);
    if (ec)
        AbortLocally(FromUtf8("Could not extract the received mail: could not rename " + stage + " to " + ready + ": " +
                              ec.message()));
    Step("committed");
    SaveDownloadSum(m_downloadSum);
    Step("state-saved");
    Remove(comp);
    Remove(dec);
    Step("batch-deleted");
    // The batch is acknowledged only once all of its mail is in the
    // identity's folder.
    const std::string privateDir = ToUtf8(Delivery().IdentityDir(m_user));
    const receipt::Placed placed = PlaceReady(ready);
    if (!placed.why.empty())
        AbortLocally(NotPlacedLine(placed.why, ready));
    Step("moved");
    Write(std::string("ACK\r\n"));
    Acknowledged(kBlock, std::exchange(m_batchKeys, {}));
    Step("acknowledged");
    // What was refused of this identity before is in what the server now drops.
    CRefusedContent(m_transferDir).Forget(refusal::ByIndex(ToUtf8(m_user), m_indexLines));
    long left = static_cast<long>(placed.names.size());
    for (const auto& [extracted, name] : placed.names) {
        if (IsCancelled())
            break;
        const wxString file = FromUtf8(fileutil::JoinPath(privateDir, name));
        // Gone or not delivered with the data folder away: it waits there.
        const bool there = Exists(file);
        if (!(there && Delivery().DeliverReceived(file, m_user, FromUtf8(name))) && DeliveryWaitsForDataFolder(left))
            break;
        --left;
        if (there)
            Step("delivered-one");
    }
    m_receiveList.clear();
    m_payloadOffset = -1;
}
