#include "transfer/mailregular.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

#include "base/bzipstream.h"
#include "base/fileutil.h"
#include "base/md5.h"
#include "base/textutil.h"
#include "mailservice/datafolders.h"
#include "settings/registry.h"
#include "transfer/batchfile.h"
#include "transfer/diskroom.h"
#include "transfer/localname.h"
#include "transfer/receipt.h"
#include "transfer/transferlimits.h"

namespace fs = std::filesystem;
using fileutil::FileSize;
using receipt::ListedOf;
using receipt::UnackedKey;
using fileutil::FromUtf8;
using fileutil::ToUtf8;
using namespace transferlimits;

namespace {

void RemoveFile(const std::string& path)
{
    std::error_code ec;
    fs::remove(path, ec);
}

std::string WithoutBz2(std::string name)
{
    for (size_t p; (p = name.find(".bz2")) != std::string::npos;)
        name.erase(p, 4);
    return name;
}

// Why a folder could not be made inside `parent`: the parent itself where
// that is what fails (a file, a link to nothing), else `why`.
std::string WhyNoFolder(const std::string& parent, const std::string& why)
{
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return std::strerror(ENOTDIR);
    return why;
}

constexpr receipt::Generation kPerMessage = receipt::Generation::kPerMessage;

} // namespace

void CMailRegular::CompressOutbox()
{
    const wxString out = m_files.CompressedCopies();
    const std::string why = datafolders::Make(ToUtf8(out), ToUtf8(m_transferDir), datafolders::Parents::kMade);
    if (!why.empty()) {
        if (!m_sendList.empty())
            FailLocally(wxString::Format("Could not create the folder %s (%s); the outbox waits for the next transfer",
                                         out, FromUtf8(WhyNoFolder(ToUtf8(m_transferDir), why))));
        m_sendList.clear();
        return;
    }
    for (auto it = m_sendList.begin(); it != m_sendList.end() && !IsCancelled();) {
        if (FileSize(*it) > kMaxFileSize) {
            Log(wxString::Format("%s is too large to send; it stays in the outbox", *it));
            it = m_sendList.erase(it);
        } else if (!Readable(*it)) {
            it = m_sendList.erase(it);
        } else if (const int error = Compress(*it); diskroom::IsNoRoom(error)) {
            NoRoomForCopies(it, error);
            break;
        } else if (error != 0) {
            it = m_sendList.erase(it);
        } else {
            ++it;
        }
    }
}

int CMailRegular::Compress(const wxString& file)
{
    // Read before it is compressed: a change while it is compressed leaves
    // the file unlike what this notes, and so in the outbox.
    NoteIdentity(ToUtf8(file));
    const std::string digest = Md5OfFile(ToUtf8(file));
    CBZip bzip;
    if (digest.empty() || !bzip.Compress(file, m_files.CompressedCopy(file))) {
        const int error = digest.empty() ? 0 : bzip.WriteError();
        if (diskroom::IsNoRoom(error))
            return error; // CompressOutbox names the disk
        if (error != 0)
            FailLocally(wxString::Format("Could not compress %s (%s); it stays in the outbox", file,
                                         FromUtf8(std::strerror(error))));
        else
            FailLocally(wxString::Format("Could not compress %s; it stays in the outbox", file));
        return error != 0 ? error : -1;
    }
    m_went[file] = digest;
    return 0;
}

void CMailRegular::NoRoomForCopies(std::vector<wxString>::iterator from, int error)
{
    // The mail compressed already goes; this one and the rest wait.
    int64_t need = 64 * 1024;
    for (auto it = from; it != m_sendList.end(); ++it)
        need += std::max<int64_t>(0, FileSize(*it)) * 101 / 100 + 1024;
    const size_t waiting = static_cast<size_t>(m_sendList.end() - from);
    FailLocally(FromUtf8(diskroom::NoRoom(ToUtf8(m_files.CompressedCopies()), error,
                                          "the compressed copies of the mail to send", need)) +
                wxString::Format("; %ld mail(s) wait in the outbox until then", static_cast<long>(waiting)));
    m_sendList.erase(from, m_sendList.end());
}

std::string CMailRegular::WindowNote(size_t n) const
{
    std::string note;
    for (size_t i = 0; i < n; ++i) {
        const std::string path = ToUtf8(m_sendList[i]);
        note += m_went.at(m_sendList[i]) + " " + path + "\n";
        if (const std::optional<CSentRecord::Identity> identity = IdentityOf(path))
            note += (identity->lasting ? "=" : "~") + identity->Text() + "\n";
    }
    return note;
}

void CMailRegular::FreeWindow(size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const wxString file = m_sendList.front();
        const std::string went = m_went.at(file);
        const wxString ack = wxString::Format("ACK - %s.bz2", FromUtf8(fs::path(ToUtf8(file)).filename().string()));
        if (Outbox().Taken(ToUtf8(file), went, true, ack, IdentityOf(ToUtf8(file))) == COutbox::Freed::kChanged)
            Log(wxString::Format("%s changed after it was sent; it stays", file));
        RemoveFile(ToUtf8(m_files.CompressedCopy(file)));
        m_sendList.erase(m_sendList.begin());
    }
}

void CMailRegular::LeaveChanged(const std::vector<wxString>& window)
{
    for (const wxString& file : window) {
        const auto it = std::find(m_sendList.begin(), m_sendList.end(), file);
        if (it == m_sendList.end())
            continue;
        m_sendList.erase(it);
        RemoveFile(ToUtf8(m_files.CompressedCopy(file)));
        if (Exists(file))
            Log(wxString::Format("%s changed after it was sent; it stays", file));
    }
}

void CMailRegular::Send()
{
    // The server took a window that a kill kept from being cleared, or a
    // block batch whose "ACK" never came; a block batch it holds in part
    // is dropped, and its mail goes per message.
    BatchMap map;
    if (!SettleEarlierUploads([] { return false; }, map))
        return;
    CompressOutbox();
    if (IsCancelled())
        return;
    const int writepipe = Settings()->writepipe;
    const size_t window = writepipe > 0 ? static_cast<size_t>(writepipe) : m_sendList.size();
    while (!IsCancelled() && !m_sendList.empty()) {
        const size_t n = std::min(window, m_sendList.size());
        Write("wp " + std::to_string(n) + "\r\n");
        for (size_t i = 0; i < n && !IsCancelled(); ++i) {
            const wxString copy = m_files.CompressedCopy(m_sendList[i]);
            const int64_t length = FileSize(copy);
            if (length < 0)
                AbortWithError("Lost the compressed copy " + ToUtf8(copy));
            const std::string name = fs::path(ToUtf8(m_sendList[i])).filename().string() + ".bz2";
            const std::string line = "send " + name + " " + std::to_string(length);
            Log(FromUtf8(line));
            Write(line + "\r\n");
            SendMail(copy, 0, length);
        }
        Step("upload-window-sent");
        char first[255], second[255];
        ReadLine(first, sizeof first);
        ReadLine(second, sizeof second);
        const std::string reply = std::string(first) + std::string(second);
        if (reply.find("ERROR") != std::string::npos) {
            // The window was not taken: its files stay for the next transfer.
            std::string text = first;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            AbortWithError("Server msg: " + text);
        }
        // Taken: noted before anything goes, so that a kill while the files
        // are removed never sends the rest again.
        if (fileutil::WriteFileAtomic(m_files.SentWindow(), WindowNote(n), 0600)) {
            const std::vector<wxString> window(m_sendList.begin(), m_sendList.begin() + static_cast<long>(n));
            Step("upload-noted");
            SettleSentWindow();
            LeaveChanged(window);
            continue;
        }
        FreeWindow(n);
    }
}

void CMailRegular::List()
{
    const int readpipe = Settings()->readpipe;
    Write("get " + std::to_string(readpipe) + "\r\n");
    // The listing announces no size: a line per message the status line
    // announced, and the empty line, each as long as a line can be.
    const ExchangeDeadline deadline(*this, "the list of waiting mail",
                                    (static_cast<int64_t>(std::max(0, messagesWaiting)) + 1) *
                                        CBlockingSocket::kBufferSize);
    m_receiveList.clear();
    while (!IsCancelled()) {
        std::string line;
        ReadLine(line);
        batchfile::Record record;
        const batchfile::Error error = batchfile::ParseLine(textutil::TrimRight(line), batchfile::kListing, record);
        if (error == batchfile::Error::kEnd)
            break;
        if (m_receiveList.size() >= batchfile::kListing.maxRecords)
            RefuseListing("more than " + std::to_string(batchfile::kListing.maxRecords) + " entries");
        if (error == batchfile::Error::kNoSize)
            RefuseListing(refusal::LoggedName(record.name) + " has no size");
        if (error != batchfile::Error::kNone) {
            RefuseListing(refusal::LoggedName(record.name) + " has a size of " +
                          refusal::LoggedName(record.sizeText));
        }
        m_receiveList.push_back({record.name, record.size});
    }
    if (IsCancelled())
        return;
    // Mail noted as unacknowledged that the server no longer lists was
    // acknowledged after all: forget it.
    std::set<std::string> listed;
    for (const ReceiveEntry& e : m_receiveList)
        listed.insert(std::to_string(e.size) + " " + e.name);
    if (const std::string why = ReceivedFiles().KeepUnacked(
            kPerMessage, [&](const std::string& key) { return listed.count(ListedOf(key)) > 0; });
        !why.empty())
        AbortLocally(FromUtf8("Could not keep the note of received mail: " + why));
}

void CMailRegular::RefuseListing(const std::string& why)
{
    m_receiveList.clear();
    AbortWithError("Refused the list of waiting mail: " + why);
}

receipt::Placed CMailRegular::SettleReceivedWindow()
{
    receipt::Placed placed;
    const receipt::Files files = ReceivedFiles();
    const std::string ready = files.Committed(kPerMessage);
    std::error_code ec;
    if (!fs::is_directory(ready, ec))
        return placed;
    // Nothing of the window is acknowledged, and nothing more received,
    // before every message of it is in the identity's folder: what could
    // not go stays here, with its note, for the next transfer.
    placed.why = files.NoteCommitted(kPerMessage);
    if (!placed.why.empty())
        return placed;
    Step("window-noted");
    placed = receipt::Place(ready, ToUtf8(Delivery().IdentityDir(m_user)));
    if (placed.why.empty())
        Step("window-moved");
    return placed;
}

wxString CMailRegular::RecoverDownload()
{
    if (wxString held = OtherGenerationWaits(kPerMessage); !held.empty())
        return held;
    // A block batch the server still holds, although its mail was placed
    // and its "ACK" sent (the server did not act on it), is told the sum of
    // the batch received whole, as the block transfer tells it: the server
    // drops that batch, and lists none of its mail again.
    if (pendingDownload != 0)
        Write("xack " + std::to_string(SavedDownloadSum()) + "\r\n");
    const receipt::Files files = ReceivedFiles();
    std::error_code ec;
    fs::remove_all(files.Stage(kPerMessage), ec); // a window never committed: the server sends it again
    if (const std::string why = SettleReceivedWindow().why; !why.empty())
        return NotPlacedLine(why, files.Committed(kPerMessage));
    // Nothing waits on the server: nothing noted can come again.
    if (messagesWaiting == 0)
        if (const std::string why = files.KeepUnacked(kPerMessage, [](const std::string&) { return false; });
            !why.empty())
            return FromUtf8("Could not settle the mail received before: " + why);
    return {};
}

std::vector<CMailRegular::WindowFile> CMailRegular::FetchWindow(size_t n, const std::string& stage,
                                                                localname::NamePicker& names)
{
    std::vector<WindowFile> got;
    std::error_code ec;
    fs::remove_all(stage, ec);
    datafolders::MakePrivate(stage);
    try {
        for (size_t i = 0; i < n; ++i) {
            if (IsCancelled())
                AbortWithError(std::string("GetMail: Transfer canceled by user."));
            const ReceiveEntry& e = m_receiveList[i];
            const std::string local = names.Pick(WithoutBz2(e.name));
            const std::string file = fileutil::JoinPath(stage, local + ".bz2");
            Log(wxString::Format("Receiving %s %lld", FromUtf8(refusal::LoggedName(e.name)),
                                 static_cast<long long>(e.size)));
            if (names.RefusedByDisk())
                Log(wxString::Format("The disk of %s refused the name %s; the mail is received as %s",
                                     FromUtf8(stage), FromUtf8(refusal::LoggedName(e.name)), FromUtf8(local)));
            if (!GetFile(FromUtf8(file), e.size))
                AbortWithError("GetFile failed for " + refusal::LoggedName(e.name));
            WindowFile g;
            g.listed = e.name;
            g.local = local;
            g.key = UnackedKey(Md5OfFile(file), e.size, e.name);
            got.push_back(std::move(g));
        }
    } catch (...) {
        // Not acknowledged: the server sends the window again.
        fs::remove_all(stage, ec);
        throw;
    }
    return got;
}

void CMailRegular::GiveUpWindow(const std::string& stage, const std::string& text, int errorNumber)
{
    std::error_code ec;
    fs::remove_all(stage, ec);
    AbortWithError(text, errorNumber);
}

void CMailRegular::FailWindow(const std::string& stage, const std::string& text)
{
    std::error_code ec;
    fs::remove_all(stage, ec);
    AbortLocally(FromUtf8(text));
}

namespace {

std::string WhyRefused() { return "not bzip2 of a message of at most " + std::to_string(kMaxMessageBytes) + " bytes"; }

} // namespace

int64_t CMailRegular::CheckWindow(std::vector<WindowFile>& got, const std::set<std::string>& unacked,
                                  const std::string& stage)
{
    std::vector<WindowFile*> refusedFiles;
    int64_t need = 0;
    for (WindowFile& g : got) {
        const std::string file = fileutil::JoinPath(stage, g.local + ".bz2");
        const std::string listed = fileutil::TextAsUtf8(g.listed);
        g.again = unacked.count(g.key) > 0;
        if (g.again) {
            Log(wxString::Format("%s came again: it was received before", FromUtf8(refusal::LoggedName(listed))));
            RemoveFile(file);
            continue;
        }
        wxUint64 size = 0;
        const CBZip::Check check = CBZip::Examine(FromUtf8(file), kMaxMessageBytes, size);
        if (check == CBZip::Check::kWhole) {
            need += static_cast<int64_t>(size);
            continue;
        }
        // A file that cannot be read here is this machine's fault.
        if (check != CBZip::Check::kUnreadable)
            g.refusal = refusal::ByBytes(ToUtf8(m_user), refusal::Kind::kMessageFile, Md5OfFile(file),
                                         FileSize(FromUtf8(file)));
        if (g.refusal.marks.empty())
            FailWindow(stage, "Could not read the received " + refusal::LoggedName(listed));
        Log(FromUtf8(refusal::RefusedLine(listed, WhyRefused())));
        refusedFiles.push_back(&g);
    }
    if (refusedFiles.empty())
        return need;
    // The window's refusals are judged, and noted, together: however many
    // there are, none pushes out another before the window comes again.
    CRefusedContent refused(m_transferDir);
    std::vector<refusal::Content> contents;
    for (const WindowFile* g : refusedFiles)
        contents.push_back(g->refusal);
    const std::vector<refusal::Verdict> verdicts = refused.Judge(contents);
    std::vector<refusal::Content> refusedNow;
    for (size_t i = 0; i < refusedFiles.size(); ++i) {
        refusedFiles[i]->settle = verdicts[i] == refusal::Verdict::kSettle;
        if (!refusedFiles[i]->settle)
            refusedNow.push_back(refusedFiles[i]->refusal);
    }
    if (refusedNow.empty())
        return need;
    if (!refused.Note(refusedNow))
        Log(refusal::kNotNotedLine);
    GiveUpWindow(stage, refusal::NotAcknowledgedLine("The window"));
}

std::string CMailRegular::UnpackWindow(const std::vector<WindowFile>& got, const std::string& stage)
{
    std::string note;
    for (const WindowFile& g : got) {
        if (g.again || g.settle)
            continue;
        const std::string file = fileutil::JoinPath(stage, g.local + ".bz2");
        Log(wxString::Format("Uncompressing %s", FromUtf8(refusal::LoggedName(g.listed))));
        // Checked whole within the bound before: what fails here is the
        // writing.
        if (!CBZip().Decompress(FromUtf8(file), FromUtf8(fileutil::JoinPath(stage, g.local)), kMaxMessageBytes))
            FailWindow(stage, "Could not write " + refusal::LoggedName(g.listed) +
                                  " uncompressed; the window is not acknowledged");
        RemoveFile(file);
        note += g.key + "\n";
    }
    return note;
}

std::string CMailRegular::KeepSettledAside(std::vector<WindowFile>& got, const std::string& stage)
{
    std::string note;
    for (WindowFile& g : got) {
        if (!g.settle)
            continue;
        const std::string listed = fileutil::TextAsUtf8(g.listed);
        g.kept = CRefusedContent::KeepAside(fileutil::JoinPath(stage, g.local + ".bz2"), m_user, g.listed);
        if (g.kept.empty())
            FailWindow(stage, refusal::KeepAsideFailedLine(listed));
        g.notice = WriteRefusalNotice(listed, WhyRefused(), g.kept, refusal::DescribeMessageFile(g.kept),
                                      kMaxMessageBytes);
        Log(FromUtf8(refusal::SettledLine(listed, WhyRefused(), g.kept)));
        note += g.key + "\n";
    }
    return note;
}

void CMailRegular::CommitWindow(std::vector<WindowFile>& got, const std::set<std::string>& unacked,
                                const std::string& stage, const std::string& ready)
{
    // Every file of the window must be whole, and a message of a size fit
    // for one, before the window is acknowledged; what it unpacks to must
    // fit on the disk. A file refused before with the same content is
    // settled instead, so that the rest of the mail can come.
    const int64_t need = CheckWindow(got, unacked, stage);
    if (const std::string shortfall = diskroom::Shortfall(stage, need); !shortfall.empty())
        GiveUpWindow(stage, shortfall);
    std::string note = UnpackWindow(got, stage);
    // The same bytes refused a second time: kept aside, acknowledged with
    // the window. Once the window is acknowledged they count as received.
    note += KeepSettledAside(got, stage);
    Step("window-decompressed");
    const std::string notePath = fileutil::JoinPath(stage, receipt::Files::CommittedNoteName(kPerMessage));
    if (!fileutil::WriteFileAtomic(notePath, note, 0600) || !fileutil::SyncFile(notePath))
        FailWindow(stage, "Could not keep the received mail: could not write " + notePath + ": " +
                              std::strerror(errno));
    // The window is committed at once, messages and note together, never
    // onto another window's mail.
    std::error_code ec;
    fs::rename(stage, ready, ec);
    if (ec)
        FailWindow(stage, "Could not keep the received mail: could not rename " + stage + " to " + ready + ": " +
                              ec.message());
    fileutil::SyncFolderOf(ready);
    Step("window-committed");
}

void CMailRegular::DeliverWindow(const std::vector<WindowFile>& got, const std::map<std::string, std::string>& placed)
{
    const std::string dir = ToUtf8(Delivery().IdentityDir(m_user));
    long left = static_cast<long>(std::count_if(got.begin(), got.end(), [&](const WindowFile& g) {
        return !g.again && !g.settle && placed.count(g.local) > 0;
    }));
    for (const WindowFile& g : got) {
        const auto it = placed.find(g.local);
        if (g.again || g.settle || it == placed.end())
            continue;
        const std::string target = fileutil::JoinPath(dir, it->second);
        // Not delivered with the data folder away: it waits there.
        if (!Delivery().DeliverReceived(FromUtf8(target), m_user, FromUtf8(it->second)) &&
            DeliveryWaitsForDataFolder(left))
            return;
        --left;
        Step("window-delivered-one");
    }
}

// The refused contents the server sent again in this window are settled:
// their notes of refusal go.
void CMailRegular::ForgetSettledRefusals(const std::vector<WindowFile>& got)
{
    std::vector<refusal::Content> settled;
    for (const WindowFile& g : got)
        if (g.settle)
            settled.push_back(g.refusal);
    if (!settled.empty())
        CRefusedContent(m_transferDir).Forget(settled);
}

void CMailRegular::Receive()
{
    const std::string dir = ToUtf8(Delivery().IdentityDir(m_user));
    const receipt::Files files = ReceivedFiles();
    const std::string stage = files.Stage(kPerMessage), ready = files.Committed(kPerMessage);
    const int readpipe = Settings()->readpipe;
    const size_t window = readpipe > 0 ? static_cast<size_t>(readpipe) : m_receiveList.size();
    const receipt::NoteRead unacked = files.ReadUnacked(kPerMessage);
    if (!unacked.why.empty())
        AbortLocally(
            FromUtf8("Could not read the note of received mail " + files.Unacked(kPerMessage) + ": " + unacked.why));
    // A listed name (without ".bz2") becomes a safe base name of its own in
    // the identity's private folder: never a path, never a name in use.
    localname::NamePicker names(
        [&](const std::string& name) {
            std::error_code ec;
            return fs::exists(fileutil::JoinPath(dir, name), ec);
        },
        stage);

    while (!m_receiveList.empty()) {
        const size_t n = std::min(window, m_receiveList.size());
        int64_t listed = 0;
        for (size_t i = 0; i < n; ++i)
            listed += m_receiveList[i].size;
        if (const std::string shortfall = diskroom::Shortfall(dir, listed); !shortfall.empty())
            AbortWithError(shortfall);
        std::vector<WindowFile> got = FetchWindow(n, stage, names);
        // The server sends a window only once it read the "ACK" of the one before.
        AcknowledgementsArrived();
        Step("window-received");
        CommitWindow(got, unacked.keys, stage, ready);
        const receipt::Placed placed = SettleReceivedWindow();
        if (!placed.why.empty())
            AbortLocally(NotPlacedLine(placed.why, ready));
        Write(std::string("ACK\r\n"));
        std::set<std::string> keys;
        for (const WindowFile& g : got)
            keys.insert(g.key);
        Acknowledged(kPerMessage, std::move(keys));
        Step("window-acknowledged");
        ForgetSettledRefusals(got);
        DeliverWindow(got, placed.names);
        if (DataFolderLeftDelivery()) {
            // Said already. The notices wait with the mail; the windows
            // still to come stay on the server.
            m_receiveList.erase(m_receiveList.begin(), m_receiveList.begin() + static_cast<long>(n));
            if (!m_receiveList.empty())
                AbortLocally("The rest of the mail stays on the server until the data folder is back");
            return;
        }
        for (const WindowFile& g : got)
            DeliverRefusalNotice(g.notice);
        m_receiveList.erase(m_receiveList.begin(), m_receiveList.begin() + static_cast<long>(n));
    }
}
