#include "transfer/mailpro.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/wfstream.h>

#include "base/archive.h"
#include "base/bzipstream.h"
#include "base/fileutil.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailrobot/remotemailaccounts.h"
#include "settings/configlock.h"
#include "settings/registry.h"
#include "transfer/downloadbatch.h"
#include "transfer/localname.h"

namespace fs = std::filesystem;

namespace {

std::string U8(const wxString& s) { return fileutil::ToUtf8(s); }
wxString W(const std::string& s) { return fileutil::FromUtf8(s); }

void Remove(const wxString& path)
{
    std::error_code ec;
    fs::remove(U8(path), ec);
}

bool Exists(const wxString& path)
{
    std::error_code ec;
    return fs::exists(U8(path), ec);
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A header field must stay on its line.
std::string OneLine(std::string s)
{
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

bool WriteAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int64_t MTime(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

// Moves every file of `from` into `to` under its own name, or a fresh one
// when that is taken; never replaces a file. Removes `from` afterwards.
void MoveAllNoReplace(const std::string& from, const std::string& to)
{
    std::error_code ec;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(from, ec))
        if (e.is_regular_file(ec))
            files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    for (const std::string& name : files)
        fileutil::PublishFirstFree(
            fileutil::JoinPath(from, name),
            [&](int i) { return fileutil::JoinPath(to, i == 0 ? name : name + "-" + std::to_string(i)); }, 10000);
    fileutil::SyncFile(to);
    fs::remove(from, ec);
}

} // namespace

CMailPro::CMailPro(wxEvtHandler* eventSink, bool firstTransaction) : CMail(eventSink, firstTransaction) {}

CMailPro::~CMailPro() = default;

// ---------------------------------------------------------------------------
// Upload

void CMailPro::DeleteUploadFiles()
{
    Remove(BatchPath() + ".bz2");
    Remove(BatchPath());
    Remove(BatchPath() + ".map");
}

long CMailPro::AcknowledgedUploadSum()
{
    std::optional<std::string> text = fileutil::ReadFile(U8(m_transferDir + "/client.x.acked"));
    return text ? std::strtol(text->c_str(), nullptr, 10) : -1;
}

void CMailPro::RememberAcknowledgedUpload(long sum)
{
    fileutil::WriteFileAtomic(U8(m_transferDir + "/client.x.acked"), std::to_string(sum), 0600);
}

bool CMailPro::WriteBatchMap(const BatchMap& map, const wxString& mapPath)
{
    return SaveArchiveFile(mapPath, 0600, [&](wxArchive& a) {
        a.WriteUint32(static_cast<wxUint32>(map.size()));
        for (const auto& [name, path] : map) {
            a.WriteString(W(name));
            a.WriteString(W(path));
        }
    });
}

bool CMailPro::ReadBatchMap(BatchMap& map, const wxString& mapPath)
{
    map.clear();
    bool whole = false;
    const bool loaded = LoadArchiveFile(mapPath, [&](wxArchive& a) {
        wxUint32 count = 0;
        if (!a.ReadUint32(count))
            return;
        for (wxUint32 i = 0; i < count; ++i) {
            wxString name, path;
            if (!a.ReadString(name) || !a.ReadString(path))
                return;
            map[U8(name)] = U8(path);
        }
        whole = a.IsOk();
    });
    if (!loaded || !whole) {
        map.clear();
        return false;
    }
    return true;
}

bool CMailPro::BuildUploadBatch(const wxString& batch, const wxString& compressed, const wxString& mapPath)
{
    Remove(compressed);
    Remove(batch);
    const int fd = ::open(U8(batch).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log("Can't create temp upload file.");
        return false;
    }
    BatchMap map;
    bool fetchOrder = false;

    // One record: the header line, then exactly `size` bytes of the source.
    // A source that does not give them (it shrank, or a read failed) is cut
    // out of the batch again.
    auto addRecord = [&](const std::string& header, const std::string& source, int64_t size) -> bool {
        const off_t start = ::lseek(fd, 0, SEEK_CUR);
        std::FILE* in = std::fopen(source.c_str(), "rb");
        if (!in)
            return false;
        Log(W(header));
        bool ok = WriteAll(fd, (header + "\n").data(), header.size() + 1);
        int64_t left = size;
        char buf[4096];
        while (ok && left > 0 && !IsCancelled()) {
            const size_t n = std::fread(buf, 1, static_cast<size_t>(std::min<int64_t>(left, sizeof buf)), in);
            if (n == 0)
                break;
            ok = WriteAll(fd, buf, n);
            left -= static_cast<int64_t>(n);
        }
        std::fclose(in);
        if (!ok || left != 0) {
            if (::ftruncate(fd, start) != 0 || ::lseek(fd, start, SEEK_SET) != start)
                return false;
            if (!IsCancelled())
                Log(wxString::Format("%s changed while it was copied; it goes with the next transfer", W(source)));
            return false;
        }
        return true;
    };

    if (!m_sendList.empty())
        Log(wxString::Format("Sending %ld email(s)", static_cast<long>(m_sendList.size())));
    for (const wxString& path : m_sendList) {
        if (IsCancelled())
            break;
        const int64_t size = FileSize(path);
        if (size < 0)
            continue;
        if (size > kMaxFileSize) {
            Log(wxString::Format("%s is too large to send", path));
            continue;
        }
        const std::string name = fs::path(U8(path)).filename().string();
        if (addRecord(name + " " + std::to_string(size), U8(path), size))
            map[name] = U8(path);
    }

    if (m_settings->CopyOf(m_settings->bEnable)) {
        CFileTransferAccounts accounts;
        CMapLongToFileInfo outbound = accounts.GetOutboundAccounts();
        const long count = static_cast<long>(outbound.size());
        for (long k = 0; k < count && !IsCancelled(); ++k) {
            const t_CFileTransferInfo info = outbound[k];
            const std::string folder = U8(info.Folder);
            const wxString mask = info.Mask.empty() ? wxString("*") : info.Mask;
            std::error_code ec;
            bool any = false;
            for (const auto& e : fs::directory_iterator(folder, ec))
                if (e.is_regular_file(ec) && wxMatchWild(mask, W(e.path().filename().string()), false))
                    any = true;
            if (!any)
                continue;
            std::vector<std::string> files;
            for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file(ec) && wxMatchWild(mask, W(it->path().filename().string()), false))
                    files.push_back(it->path().string());
            Log(wxString::Format("Sending %ld file(s) from %s", static_cast<long>(files.size()), info.Folder));
            for (const std::string& file : files) {
                if (IsCancelled())
                    break;
                const int64_t size = FileSize(W(file));
                if (size < 0 || size > kMaxFileSize)
                    continue;
                std::string name = fs::path(file).filename().string();
                std::replace(name.begin(), name.end(), ' ', '_');
                const std::string header =
                    OneLine(name + " " + std::to_string(size) + " email " + U8(accounts.AccountAddress(info.Account)) +
                            " " + U8(info.RemoteEmail) + " " + U8(info.Subject));
                if (!addRecord(header, file, size))
                    continue;
                map[name] = file;
                if (info.Archive && wxFileName::DirExists(info.ArchivePath)) {
                    fs::copy_file(file, fileutil::JoinPath(U8(info.ArchivePath), fs::path(file).filename().string()),
                                  fs::copy_options::overwrite_existing, ec);
                }
            }
        }
    }

    CRemoteMailAccounts remote;
    if (remote.IsFetchingEnabled()) {
        const std::string config = U8(remote.BuildFetchConfig());
        const std::string header = OneLine(U8(m_settings->CopyOf(m_settings->m_GatewayInfo.username)) + "@" +
                                           U8(m_settings->CopyOf(m_settings->domain))) +
            " " + std::to_string(config.size()) + " fetch " + (remote.FetchAsynchronously ? "1" : "0") + " " +
            (remote.EnableDebugLogging ? "1" : "0") + " " + std::to_string(remote.MaxMessages) + "\n";
        fetchOrder = WriteAll(fd, header.data(), header.size()) && WriteAll(fd, config.data(), config.size());
    } else if (map.empty()) {
        ::close(fd);
        Log("No files to send");
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || (map.empty() && !fetchOrder)) {
        Log("Can't create temp upload file.");
        return false;
    }
    if (!WriteBatchMap(map, mapPath)) {
        Log("Could not create map state file");
        Cancel();
        return false;
    }
    if (!IsCancelled()) {
        if (!CBZip().Compress(batch, compressed)) {
            Log("Can't create temp upload file.");
            return false;
        }
        ::chmod(U8(compressed).c_str(), 0600);
        fileutil::SyncFile(U8(compressed));
    }
    return true;
}

void CMailPro::AcknowledgeBatch(const wxString& batch, const BatchMap& map)
{
    std::FILE* f = std::fopen(U8(batch).c_str(), "rb");
    if (!f)
        return;
    const int64_t batchTime = MTime(U8(batch));
    std::string line;
    for (;;) {
        line.clear();
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n' && line.size() < 8192)
            line += static_cast<char>(c);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || blank > 4096) {
            Log("Restart file is corrupt");
            break;
        }
        char name[1000] = {}, third[1000] = {};
        long long size = 0;
        if (std::sscanf(line.c_str(), "%999s %lld %999s", name, &size, third) < 2 || size < 0) {
            Log("Restart file is corrupt");
            break;
        }
        auto it = map.find(name);
        if (it != map.end()) {
            const std::string& source = it->second;
            // Only the file as it went: one that changed since stays.
            const bool unchanged = FileSize(W(source)) == size && MTime(source) >= 0 && MTime(source) <= batchTime;
            if (unchanged) {
                if (!third[0])
                    usagelog::LogSent(W(source));
                std::error_code ec;
                fs::remove(source, ec);
            } else if (Exists(W(source))) {
                Log(wxString::Format("%s changed after it was sent; it stays", W(source)));
            }
        }
        Log(wxString::Format("ACK - %s", W(name)));
        if (::fseeko(f, static_cast<off_t>(size), SEEK_CUR) != 0)
            break;
    }
    std::fclose(f);
}

void CMailPro::Send()
{
    const wxString batch = BatchPath(), compressed = batch + ".bz2", mapPath = batch + ".map";
    BatchMap map;
    if (uploadRestartOffset == 0 && lastUploadChecksum != 0 && Exists(compressed) && Exists(batch) && Exists(mapPath)) {
        uint32_t sum = 0;
        if (FoldedSum16(compressed, sum) && static_cast<int>(sum) == lastUploadChecksum && ReadBatchMap(map, mapPath)) {
            if (AcknowledgedUploadSum() == lastUploadChecksum) {
                // The server names the batch acknowledged before: this one
                // has not arrived, whatever its sum. It goes again.
                Log("The server holds an earlier batch; this one is sent again");
            } else {
                AcknowledgeBatch(batch, map);
                DeleteUploadFiles();
                RememberAcknowledgedUpload(lastUploadChecksum);
                map.clear();
                ListOutbox();
            }
        }
    }
    int64_t offset = 0;
    int resume = 0;
    const int64_t held = FileSize(compressed);
    if (uploadRestartOffset != 0 && held >= uploadRestartOffset && ConfirmResume(true)) {
        offset = uploadRestartOffset;
        resume = 1;
    } else {
        DeleteUploadFiles();
        if (!BuildUploadBatch(batch, compressed, mapPath))
            return;
        uploadRestartOffset = 0;
    }
    if (IsCancelled()) {
        DeleteUploadFiles();
        return;
    }
    if (!ReadBatchMap(map, mapPath)) {
        Log("State files are corrupted. Try purging restart files if error persists.");
        DeleteUploadFiles();
        return;
    }
    uint32_t sum = 0;
    FoldedSum16(compressed, sum);
    const int64_t length = FileSize(compressed) - offset;
    Log(wxString::Format("Sending mail size = %lld bytes", static_cast<long long>(length)));
    Step("before-xsend");
    Write("xsend client.x.bz2 " + std::to_string(length) + " " + std::to_string(resume) + "\r\n");
    SendMail(compressed, offset, length);
    char first[511], second[255];
    ReadLine(first, sizeof first);
    ReadLine(second, sizeof second);
    if (std::strncmp(first, "ACK", 3) == 0) {
        AcknowledgeBatch(batch, map);
        DeleteUploadFiles();
        RememberAcknowledgedUpload(static_cast<long>(sum));
        m_sendList.clear();
    } else {
        std::string text = first;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        Log(wxString::Format("Server msg: %s\nTry purging restart files if error persists.", W(text)));
        m_uploadFailed = true;
    }
}

// ---------------------------------------------------------------------------
// Download

wxString CMailPro::DownloadPath() const
{
    std::string id = fileutil::SafeBaseName(Lower(U8(m_user)));
    if (id.empty())
        id = "identity";
    return m_transferDir + "/" + W(id) + ".server.x";
}

long CMailPro::SavedDownloadSum()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return m_settings->GetLong("MailPro", "xack_" + m_user.Lower(), 99999);
}

void CMailPro::SaveDownloadSum(long sum)
{
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        m_settings->WriteLong("MailPro", "xack_" + m_user.Lower(), sum);
        m_settings->xack = static_cast<int>(sum);
    }
    m_settings->SaveMailPro();
}

void CMailPro::RecoverDownload()
{
    const wxString dec = DownloadPath(), comp = dec + ".bz2";
    const std::string ready = U8(dec + ".ready"), stage = U8(dec + ".stage");
    std::error_code ec;
    if (fs::exists(ready, ec)) {
        // Extracted and committed, maybe not yet settled: settle it now.
        uint32_t sum = 0;
        if (Exists(comp) && FoldedSum16(comp, sum))
            SaveDownloadSum(static_cast<long>(sum));
        Remove(comp);
        Remove(dec);
        MoveAllNoReplace(ready, U8(Delivery().IdentityDir(m_user)));
    }
    fs::remove_all(stage, ec); // an extraction that never finished
    uint32_t sum = 0;
    if (Exists(comp) && FoldedSum16(comp, sum) && static_cast<long>(sum) == SavedDownloadSum()) {
        Remove(comp);
        Remove(dec);
    }
}

void CMailPro::List()
{
    const wxString dec = DownloadPath(), comp = dec + ".bz2";
    bool xackSent = false, resumed = false;
    int64_t offset = 0;
    m_payloadOffset = -1;
    if (pendingDownload != 0) {
        if (!Exists(comp)) {
            Write("xack " + std::to_string(SavedDownloadSum()) + "\r\n");
            xackSent = true;
        } else if (ConfirmResume(false)) {
            offset = std::max<int64_t>(0, FileSize(comp));
            resumed = true;
        } else {
            Write(std::string("xsvrrst\r\n"));
            std::string ignored;
            ReadLine(ignored);
        }
    }
    if (!resumed) {
        Remove(comp);
        offset = 0;
    }
    Write("xget " + std::to_string(offset) + "\r\n");
    m_receiveList.clear();
    std::string reply;
    ReadLine(reply);
    char name[1000] = {};
    long long size = 0, count = 0;
    std::sscanf(reply.c_str(), "%999s %lld %lld", name, &size, &count);
    const bool countOk = count == -1 || messagesWaiting == 0 || count >= messagesWaiting || xackSent;
    if (!countOk || std::strcmp(name, "server.x.bz2") != 0 || size < 0 || size > kMaxFileSize) {
        char text[1400];
        std::snprintf(text, sizeof text, "Corrupt data stream. Aborting transaction : %d %s: %s %lld %lld",
                      messagesWaiting, reply.c_str(), name, size, count);
        AbortWithError(std::string(text));
    }
    std::string second;
    ReadLine(second);
    while (!second.empty() && (second.back() == '\n' || second.back() == '\r'))
        second.pop_back();
    if (count > 0)
        Log(wxString::Format("Receiving %lld mail messages total size = %lld bytes", count, size));
    else if (count == -1)
        Log(wxString::Format("Continuing prior download with remaining size = %lld bytes", size));
    else
        Log(wxString::Format("No mail on server: %s %lld %d - %s", W(name), size, 0, W(second)));
    Remove(dec);
    if (count == 0 && size == 0 && !resumed) {
        Remove(comp);
        return;
    }
    if (!GetFile(comp, size)) {
        Remove(comp);
        AbortWithError(std::string("Failed to create/download block"));
    }
    Step("downloaded");
    uint32_t sum = 0;
    if (!FoldedSum16(comp, sum)) {
        Remove(comp);
        AbortWithError(std::string("Failed to decompress block. Aborting transcation"));
    }
    // The index comes first and is read within fixed bounds; what it
    // declares then bounds the decompression of the whole batch, which must
    // hold exactly the declared messages. Anything else is refused before a
    // byte of it is extracted or acknowledged.
    downloadbatch::Index index;
    downloadbatch::IndexError indexError = downloadbatch::IndexError::kUnreadable;
    {
        wxFileInputStream file(comp);
        if (file.IsOk()) {
            wxBZipInputStream unpacked(file);
            indexError = downloadbatch::ReadIndex(unpacked, index);
        }
    }
    auto refuse = [&](const std::string& why) {
        m_receiveList.clear();
        m_payloadOffset = -1;
        Remove(comp);
        Remove(dec);
        AbortWithError(why);
    };
    if (indexError == downloadbatch::IndexError::kUnreadable)
        refuse("Failed to decompress block. Aborting transcation");
    if (indexError != downloadbatch::IndexError::kNone)
        refuse(std::string("Corrupt download batch: ") + downloadbatch::Describe(indexError));
    std::error_code ec;
    const fs::space_info space = fs::space(U8(m_transferDir), ec);
    if (ec || static_cast<uintmax_t>(index.Total()) > space.available) {
        refuse("The download batch needs " + std::to_string(index.Total()) + " bytes, more than the free disk space");
    }
    if (!CBZip().Decompress(comp, dec, static_cast<wxUint64>(index.Total())))
        refuse("Failed to decompress block. Aborting transcation");
    Step("decompressed");
    if (FileSize(dec) != index.Total())
        refuse("Corrupt download batch: its index does not match its messages");
    m_receiveList = std::move(index.entries);
    m_payloadOffset = index.indexBytes;
    m_downloadSum = static_cast<long>(sum);
}

bool CMailPro::ExtractMessages(const std::string& stage)
{
    const std::string privateDir = U8(Delivery().IdentityDir(m_user));
    std::FILE* in = std::fopen(U8(DownloadPath()).c_str(), "rb");
    if (!in || ::fseeko(in, static_cast<off_t>(m_payloadOffset), SEEK_SET) != 0) {
        if (in)
            std::fclose(in);
        return false;
    }
    // Names unique among the batch and beside the mail still waiting in the
    // identity's folder, short enough for every folder they go through.
    localname::NamePicker names([&](const std::string& name) {
        std::error_code ec;
        return fs::exists(fileutil::JoinPath(privateDir, name), ec);
    });
    bool ok = true;
    for (const ReceiveEntry& e : m_receiveList) {
        if (IsCancelled()) {
            ok = false;
            break;
        }
        const std::string local = names.Pick(e.name);
        const std::string target = fileutil::JoinPath(stage, local);
        Log(wxString::Format("Receiving %s %lld", W(e.name), static_cast<long long>(e.size)));
        const int fd = fileutil::CreateExclusive(target, 0600);
        if (fd < 0) {
            ok = false;
            break;
        }
        int64_t left = e.size;
        char buf[4096];
        while (ok && left > 0) {
            const size_t n = std::fread(buf, 1, static_cast<size_t>(std::min<int64_t>(left, sizeof buf)), in);
            if (n == 0 || !WriteAll(fd, buf, n))
                ok = false;
            left -= static_cast<int64_t>(n);
        }
        ::close(fd);
        if (!ok)
            break;
    }
    std::fclose(in);
    // Every extracted file is on disk before the extraction is committed:
    // one flush of the file system for all of them, not one per file.
    if (ok) {
        const int dir = ::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = dir >= 0 && ::syncfs(dir) == 0;
        if (dir >= 0)
            ::close(dir);
    }
    return ok;
}

void CMailPro::Receive()
{
    if (m_payloadOffset < 0)
        return; // nothing came down
    const wxString dec = DownloadPath(), comp = dec + ".bz2";
    const std::string stage = U8(dec + ".stage"), ready = U8(dec + ".ready");
    std::error_code ec;
    fs::remove_all(stage, ec);
    fs::create_directories(stage, ec);
    ::chmod(stage.c_str(), 0700);
    if (!ExtractMessages(stage)) {
        fs::remove_all(stage, ec);
        if (IsCancelled())
            AbortWithError(std::string("GetMail: Transfer canceled by user."));
        AbortWithError(std::string("Could not extract the received mail"));
    }
    fileutil::SyncFile(stage);
    Step("extracted");
    fs::rename(stage, ready, ec);
    if (ec)
        AbortWithError(std::string("Could not extract the received mail"));
    Step("committed");
    SaveDownloadSum(m_downloadSum);
    Step("state-saved");
    Remove(comp);
    Remove(dec);
    Step("batch-deleted");
    std::vector<std::string> before;
    const std::string privateDir = U8(Delivery().IdentityDir(m_user));
    for (const auto& e : fs::directory_iterator(ready, ec))
        before.push_back(e.path().filename().string());
    MoveAllNoReplace(ready, privateDir);
    Step("moved");
    Write(std::string("ACK\r\n"));
    Step("acknowledged");
    std::sort(before.begin(), before.end());
    for (const std::string& name : before) {
        if (IsCancelled())
            break;
        const wxString file = W(fileutil::JoinPath(privateDir, name));
        if (!Exists(file))
            continue;
        Delivery().DeliverReceived(file, m_user, W(name));
        Step("delivered-one");
    }
    m_receiveList.clear();
    m_payloadOffset = -1;
}
