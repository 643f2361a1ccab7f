#include "transfer/mail.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/event.h>
#include <wx/thread.h>

#include "base/bzipstream.h"
#include "base/fileutil.h"
#include "base/md5.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailrobot/mailbot.h"
#include "mailrobot/remotemailaccounts.h"
#include "mailservice/mailfile.h"
#include "mailservice/mailtools.h"
#include "mailservice/outfilter.h"
#include "mailservice/rfc822parser.h"
#include "platform/appcontext.h"
#include "platform/events.h"
#include "platform/notifier.h"
#include "settings/inireaders.h"
#include "settings/init.h"
#include "settings/netini.h"
#include "settings/registry.h"
#include "transfer/resume.h"
#include "transfer/transferlimits.h"

namespace fs = std::filesystem;

namespace {

std::string U8(const wxString& s) { return fileutil::ToUtf8(s); }
wxString W(const std::string& s) { return fileutil::FromUtf8(s); }

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool StartsWithNoCase(const std::string& s, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return s.size() >= n && Lower(s.substr(0, n)) == prefix;
}

void MakePrivateDir(const wxString& dir)
{
    std::error_code ec;
    fs::create_directories(U8(dir), ec);
    ::chmod(U8(dir).c_str(), 0700);
}

std::mutex& UsageLogMutex()
{
    static std::mutex m;
    return m;
}

std::mutex& ConnectionLogMutex()
{
    static std::mutex m;
    return m;
}

std::atomic<TransferStepHook> g_stepHook{nullptr};

// Appends one line to a log file created 0666 (less the umask).
void AppendLine(const wxString& path, const std::string& line)
{
    const int fd = ::open(U8(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::string WithoutQuotes(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
    return s;
}

// Copies a file into `folder` under `name` (or a fresh variant of it when
// that exists): written beside it, synced, then linked in without ever
// replacing a file. The path written, or "" on failure.
std::string PublishCopy(const std::string& source, const std::string& folder, const std::string& name,
                        const std::string& extension)
{
    const std::string tmp = fileutil::JoinPath(folder, "." + name + ".incoming");
    std::error_code ec;
    fs::remove(tmp, ec);
    if (!fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec) || !fileutil::SyncFile(tmp)) {
        fs::remove(tmp, ec);
        return {};
    }
    for (int i = 0; i < 10000; ++i) {
        const std::string target =
            fileutil::JoinPath(folder, name + (i == 0 ? std::string() : "-" + std::to_string(i)) + extension);
        if (::link(tmp.c_str(), target.c_str()) == 0) {
            fs::remove(tmp, ec);
            fileutil::SyncFile(target);
            return target;
        }
        if (errno != EEXIST)
            break;
    }
    fs::remove(tmp, ec);
    return {};
}

bool SameFile(const std::string& path, const struct stat& st)
{
    struct stat other {};
    return ::lstat(path.c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

// Puts a received file (complete and synced) into `folder` under `name`, or
// a fresh variant of it when that exists, never replacing a file: as one
// more link to the file itself, or as a copy where the folder cannot take a
// link (another file system). A name that already links to the file is a
// delivery broken off before it was noted: that is the delivery, nothing
// more is written. The path, or "" on failure.
std::string Publish(const std::string& source, const std::string& folder, const std::string& name,
                    const std::string& extension)
{
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0)
        return {};
    for (int i = 0; i < 10000; ++i) {
        const std::string target =
            fileutil::JoinPath(folder, name + (i == 0 ? std::string() : "-" + std::to_string(i)) + extension);
        if (::link(source.c_str(), target.c_str()) == 0) {
            fileutil::SyncFolderOf(target);
            return target;
        }
        if (errno != EEXIST)
            return PublishCopy(source, folder, name, extension);
        if (SameFile(target, st))
            return target;
    }
    return {};
}

// The delivery record of a received file: beside it, ".<name>.delivered",
// the message key on its first line, then each recipient served, one a
// line. It lets a delivery broken off half-way go on where it stopped, even
// when a mailbox copy has already been fetched and deleted.
constexpr const char* kRecordSuffix = ".delivered";

std::string RecordPath(const std::string& file)
{
    const fs::path p(file);
    return (p.parent_path() / ("." + p.filename().string() + kRecordSuffix)).string();
}

// The mail a record name belongs to, or "" for a name that is no record.
std::string RecordedMail(const std::string& name)
{
    const size_t suffix = std::strlen(kRecordSuffix);
    if (name.size() <= suffix + 1 || name[0] != '.' || !name.ends_with(kRecordSuffix))
        return {};
    return name.substr(1, name.size() - 1 - suffix);
}

// Recipients already served with the message `key` from `file`. A record
// of another message (an earlier mail of the same name) is dropped.
std::set<std::string> ReadDeliveryRecord(const std::string& file, const std::string& key)
{
    std::set<std::string> served;
    const std::string path = RecordPath(file);
    std::optional<std::string> text = fileutil::ReadFile(path);
    if (!text)
        return served;
    std::istringstream in(*text);
    std::string line;
    if (!std::getline(in, line) || line != key) {
        std::error_code ec;
        fs::remove(path, ec);
        return served;
    }
    // A line cut short by a crash names nobody.
    while (std::getline(in, line))
        if (!in.eof())
            served.insert(line);
    return served;
}

// Notes a recipient as served, synced before the delivery goes on.
void NoteDelivered(const std::string& file, const std::string& key, const std::string& recipient)
{
    const std::string path = RecordPath(file);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    const bool fresh = ::fstat(fd, &st) == 0 && st.st_size == 0;
    // A line a crash cut short stays a line of its own.
    char last = '\n';
    if (!fresh && ::pread(fd, &last, 1, st.st_size - 1) != 1)
        last = '\n';
    const std::string text = (fresh ? key + "\n" : std::string()) + (last == '\n' ? "" : "\n") + recipient + "\n";
    const bool written = fileutil::WriteAll(fd, text);
    ::fsync(fd);
    ::close(fd);
    if (written && fresh)
        fileutil::SyncFolderOf(path);
}

} // namespace

void SetTransferStepHook(TransferStepHook hook) { g_stepHook.store(hook); }

CMail::CMail(wxEvtHandler* eventSink, bool firstTransaction) : CIPGlue(eventSink, firstTransaction)
{
    {
        CInit init;
        m_tmpDir = init.GetTmpDir();
        m_outBoxDir = init.GetOutBoxDir();
        m_transferDir = init.GetTransferDir();
    }
    std::error_code ec;
    fs::create_directories(U8(m_tmpDir), ec);
    fs::create_directories(U8(m_outBoxDir), ec);
    MakePrivateDir(m_transferDir);
    m_subAccounts.Load();
    m_startTime = wxDateTime::UNow();
}

CMail::~CMail()
{
    try {
        TrimCsvLog(UsageLogPath(), true);
        TrimCsvLog(ConnectionLogPath(), false);
    } catch (...) {}
}

void CMail::Step(const char* name)
{
    if (TransferStepHook hook = g_stepHook.load())
        hook(name);
}

// ---------------------------------------------------------------------------
// Status line, checksums, progress

void CMail::ParseStatusLine()
{
    const resume::StatusLine status = resume::ParseStatusLine(m_lastReply);
    pendingDownload = status.pendingDownload;
    uploadRestartOffset = status.uploadRestartOffset;
    messagesWaiting = status.messagesWaiting;
    lastUploadChecksum = status.lastUploadChecksum;
    netIniChecksum = status.netIniChecksum;
}

bool CMail::FoldedSum16(const wxString& path, uint32_t& sum, int64_t& size)
{
    std::FILE* f = std::fopen(U8(path).c_str(), "rb");
    if (!f)
        return false;
    uint32_t s = 0;
    int64_t count = 0;
    unsigned char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n; ++i)
            s += buf[i];
        count += static_cast<int64_t>(n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return false;
    const uint32_t t = (s & 0xFFFF) + (s >> 16);
    sum = (t & 0xFFFF) + (t >> 16);
    size = count;
    return true;
}

bool CMail::FoldedSum16(const wxString& path, uint32_t& sum)
{
    sum = 0;
    int64_t size = 0;
    return FoldedSum16(path, sum, size);
}

int64_t CMail::FileSize(const wxString& path)
{
    struct stat st {};
    if (::stat(U8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(U8(path).c_str(), R_OK) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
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

int CMail::ListOutbox()
{
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(U8(m_outBoxDir), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        const std::string name = it->path().filename().string();
        // "*.?ail"
        if (name.size() >= 5 && name.compare(name.size() - 3, 3, "ail") == 0 && name[name.size() - 5] == '.')
            found.push_back(it->path().string());
    }
    m_sendList.clear();
    COutFilter filter;
    for (const std::string& path : found)
        if (filter.Check(W(path)))
            m_sendList.push_back(W(path));
    return static_cast<int>(m_sendList.size());
}

void CMail::SendPhase()
{
    PostSendProgress(0);
    const int n = ListOutbox();
    if (n == 0 && !CFileTransferAccounts().HasFilesToSend() && !CRemoteMailAccounts().IsFetchingEnabled()) {
        Log("No files to send");
        return;
    }
    if (IsCancelled())
        return;
    Log("Login main identity");
    if (!Login()) {
        Log(W(m_lastReply));
        ReportInvalidLogin();
        throw LoginRefused{};
    }
    ParseStatusLine();
    Log("Sending Mail");
    if (!IsCancelled())
        Send();
    if (!IsCancelled())
        Log("Done Sending Mail");
}

void CMail::SendMail(const wxString& path, int64_t offset, int64_t announced)
{
    std::FILE* f = std::fopen(U8(path).c_str(), "rb");
    PostSendProgress(0);
    int64_t sent = 0;
    const int64_t total = announced >= 0 ? announced : FileSize(path) - offset;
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
    if (f)
        std::fclose(f);
    if (IsCancelled())
        AbortWithError(std::string("SendMail: Transfer canceled by user."));
    // The server counts the bytes it was promised: anything else would run
    // the following commands into the file.
    if (sent != total)
        AbortWithError("SendMail: could not read all of " + U8(path));
}

// ---------------------------------------------------------------------------
// Receive phase

bool CMail::GetFile(const wxString& path, int64_t count)
{
    if (count < 0 || count > kMaxFileSize) {
        Log(wxString::Format("GetFile: refused a size of %lld for %s", static_cast<long long>(count), path));
        return false;
    }
    const int fd = ::open(U8(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log(wxString::Format("GetFile: failed to open %s", path));
        return false;
    }
    PostRecvProgress(0);
    int64_t left = count, got = 0;
    char buf[kPieceSize];
    while (left > 0 && !IsCancelled()) {
        const int want = static_cast<int>(std::min<int64_t>(left, kPieceSize));
        int n = 0;
        try {
            ReadBytes(buf, want, n);
        } catch (const CBlockingSocketException&) {
            // The link broke inside the piece: what arrived of it stays,
            // so the next download asks for the exact next byte.
            if (n > 0 && ::write(fd, buf, static_cast<size_t>(n)) == n)
                ::fsync(fd);
            ::close(fd);
            throw;
        }
        if (n > 0 && ::write(fd, buf, static_cast<size_t>(n)) != n) {
            Log(wxString::Format("GetFile: write failed to %s", path));
            ::close(fd);
            return false;
        }
        if (n < want) {
            // The server went away: what arrived stays for the next
            // download to go on from.
            ::fsync(fd);
            ::close(fd);
            AbortWithError(std::string("Remote host closed connection"));
        }
        got += n;
        left -= n;
        PostRecvProgress(static_cast<int>(got * 100 / count));
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (IsCancelled())
        AbortWithError(std::string("GetMail: Transfer canceled by user."));
    if (!synced) {
        Log(wxString::Format("GetFile: write failed to %s", path));
        return false;
    }
    return true;
}

void CMail::ReceivePhase()
{
    PostRecvProgress(0);
    std::vector<wxString> users;
    {
        CInit init;
        users = init.GetUserList();
    }
    const int type = m_settings->CopyOf(m_settings->m_DUNInfo.type);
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
        if (!LoginAccount(user, *password, type, false)) {
            Log(W(m_lastReply));
            ReportInvalidLogin();
            throw LoginRefused{};
        }
        ParseStatusLine();
        UpdateNetIni();
        m_delivered.clear();
        RecoverDownload();
        DeliverLeftovers();
        if (messagesWaiting == 0) {
            Log("No mail on server");
            continue;
        }
        if (IsCancelled())
            break;
        List();
        if (IsCancelled())
            break;
        m_delivered.clear();
        Receive();
        if (IsCancelled())
            break;
        Log(wxString::Format("Done receiving mail for %s", user));
    }
}

bool CMail::UpdateNetIni()
{
    if (netIniChecksum == 0)
        return false;
    const wxString netIni = GetAppContext().NetIniFile();
    uint32_t sum = 0;
    if (FoldedSum16(netIni, sum) && static_cast<int>(sum) == netIniChecksum)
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
    fs::remove(U8(packed), ec);
    fs::remove(U8(unpacked), ec);
    if (length < 0)
        length = 0;
    // The table replaces the one in use only when it unpacks within the
    // bound of a table, reads cleanly and names connection types.
    wxString reason = "it could not be received";
    bool replaced = false;
    if (GetFile(packed, length)) {
        reason = wxString::Format("it does not unpack to a table of at most %llu bytes",
                                  static_cast<unsigned long long>(transferlimits::kMaxTableBytes));
        if (CBZip().Decompress(packed, unpacked, transferlimits::kMaxTableBytes)) {
            reason = "it could not be read";
            if (std::optional<std::string> table = fileutil::ReadFile(U8(unpacked))) {
                if (inireaders::IsUsableTable(CNetIni::Parse(*table), reason)) {
                    replaced = fileutil::WriteFileAtomic(U8(netIni), *table, 0644);
                    reason = "it could not be saved";
                }
            }
        }
    }
    if (!replaced)
        Log("The connection table from the server was not usable (" + reason + "); the old one stays");
    fs::remove(U8(packed), ec);
    fs::remove(U8(unpacked), ec);
    return true;
}

int CMail::MailBotHook(const wxString& file) { return CMailBot().ScanReceivedMail(file); }

bool CMail::ConfirmResume(bool isSend)
{
    if (m_settings->CopyOf(m_settings->autorestart))
        return true;
    return GetNotifier().Confirm(wxString::Format("A previous %s transfer has been detected. Click \"Yes\" to resume "
                                                  "and \"No\" to start fresh.",
                                                  isSend ? "send" : "receive"),
                                 true, "Confirm");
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
    init.ClearRestartFiles();
}

wxString CMail::IdentityDir() const
{
    std::string name = fileutil::SafeBaseName(Lower(U8(m_user)));
    if (name.empty())
        name = "identity";
    // Outside the restart files: a purge keeps mail that still waits for
    // delivery.
    const wxString dir = m_tmpDir + "/received/" + W(name);
    MakePrivateDir(dir);
    return dir;
}

void CMail::DeliverLeftovers()
{
    const std::string dir = U8(IdentityDir());
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file(ec))
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        const std::string name = fs::path(path).filename().string();
        if (const std::string mail = RecordedMail(name); !mail.empty()) {
            // Kept while its mail still waits; the rest of an orphan.
            if (!fs::exists(fileutil::JoinPath(dir, mail), ec))
                fs::remove(path, ec);
            continue;
        }
        if (name.ends_with(".bz2") || name.starts_with(".")) {
            fs::remove(path, ec); // a download that never completed
            continue;
        }
        Log(wxString::Format("Delivering mail left from an earlier transfer: %s", W(name)));
        if (Deliver(W(path), m_user, W(name), 0))
            FinishDelivered(W(path));
    }
}

void CMail::FinishDelivered(const wxString& file)
{
    const std::string path = U8(file), record = RecordPath(path);
    std::error_code ec;
    const bool noted = fs::exists(record, ec);
    fs::remove(path, ec);
    if (ec)
        return; // the record stays while its mail does
    if (noted) {
        // The mail is gone for good before its record goes.
        fileutil::SyncFolderOf(path);
        fs::remove(record, ec);
    }
}

// ---------------------------------------------------------------------------
// Delivery

bool CMail::ParseRecipients(const wxString& file, const wxString& identity, std::map<std::string, std::string>& map,
                            std::string& key)
{
    map.clear();
    key.clear();
    std::ifstream in(U8(file), std::ios::binary);
    if (!in)
        return false;
    std::string S, D, R, M, L;
    auto next = [&](std::string& line) -> bool {
        if (!std::getline(in, line))
            return false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    };
    bool have = next(L);
    while (have && !L.empty()) {
        if (StartsWithNoCase(L, "subject: ")) {
            S += L;
            while ((have = next(L)) && !L.empty() && (L[0] == ' ' || L[0] == '\t'))
                S += L;
            S.erase(0, std::min<size_t>(9, S.size()));
            continue;
        }
        const std::string lower = Lower(L);
        if (lower.starts_with("delivered-to: ")) {
            D = lower.substr(14);
        } else if (lower.starts_with("to: ") || lower.starts_with("cc: ")) {
            std::string l = lower;
            for (const char* word : {"to:", "cc:"})
                for (size_t p; (p = l.find(word)) != std::string::npos;)
                    l.erase(p, 3);
            R += l;
            while ((have = next(L)) && !L.empty() && (L[0] == ' ' || L[0] == '\t'))
                R += Lower(L);
            R += ",";
            continue;
        } else if (lower.starts_with("message-id:") || lower.starts_with("date:")) {
            // Two different messages with the same recipients, subject and
            // body are still two messages.
            M += L;
        }
        have = next(L);
    }
    if (!R.empty() && R.back() == ',')
        R.pop_back();
    CMD5 md5;
    md5.Update(D);
    md5.Update(R);
    md5.Update(S);
    md5.Update(M);
    std::string body;
    while (next(body))
        md5.Update(body);
    md5.Final();
    key = U8(md5.GetHexDigest());
    if (in.bad())
        return false;

    if (!D.empty())
        R = D;
    CRFC822Parser parser;
    const std::string id = Lower(U8(identity));
    for (const CRFC822Address& a : parser.Parse(R)) {
        const std::string local = Lower(a.local);
        if (local.size() >= id.size() && local.compare(0, id.size(), id) == 0 &&
            (local.size() == id.size() || local[id.size()] == '+'))
            map[local] = a.domain;
    }
    return true;
}

bool CMail::Deliver(const wxString& file, const wxString& identity, const wxString& mailName, int identityOnly)
{
    std::map<std::string, std::string> map;
    std::string key;
    if (!ParseRecipients(file, identity, map, key)) {
        // An unreadable file is a failed delivery, never a duplicate.
        Log("ERROR: Mail Delivery failed");
        Log(wxString::Format("Unable to read %s", file));
        return false;
    }
    if (m_delivered.count(key))
        return true;
    m_delivered.insert(key);
    // Recipients an earlier, broken-off delivery of this file has served.
    const std::set<std::string> served = ReadDeliveryRecord(U8(file), key);
    auto deliverTo = [&](const wxString& recipient) {
        return served.count(Lower(U8(recipient))) > 0 || DeliverTo(file, recipient, mailName, key);
    };
    if (identityOnly != 0 || map.empty())
        return deliverTo(identity);
    bool all = true;
    for (const auto& [local, domain] : map)
        all = deliverTo(W(local)) && all;
    return all;
}

bool CMail::DeliverTo(const wxString& file, const wxString& recipient, const wxString& mailName,
                      const std::string& recordKey)
{
    auto served = [&] {
        if (!recordKey.empty())
            NoteDelivered(U8(file), recordKey, Lower(U8(recipient)));
    };
    if (recipient.Find('+') != wxNOT_FOUND) {
        const wxString folder = CFileTransferAccounts().FindInboundFolder(recipient);
        if (!folder.empty()) {
            wxString message;
            std::vector<wxString> names;
            const bool ok = CFileTransferAccounts::DecodeAttachments(file, folder + "/", message, names);
            if (!ok)
                Log(wxString::Format("ERROR: Failed to extract attachment for %s", file));
            Log(message);
            if (ok && !names.empty()) {
                served();
                Step("noted-one");
                return true;
            }
            // Nothing came out of it: the mail itself goes to the mailbox.
        }
    }
    const std::string folder = U8(MailboxFolder(recipient));
    std::string name = fileutil::SafeBaseName(U8(mailName));
    if (name.empty())
        name = "mail";
    Log(wxString::Format("Delivering %s", W(fileutil::JoinPath(folder, name + ".Mail"))));
    const std::string target = Publish(U8(file), folder, name, ".Mail");
    if (!target.empty()) {
        Step("published-one");
        served();
        LogReceived(recipient, W(target));
        Step("noted-one");
        return true;
    }
    Log("ERROR: Mail Delivery failed");
    Log(wxString::Format("Unable to copy file from %s to %s", file, W(fileutil::JoinPath(folder, name + ".Mail"))));
    Log("This is a serious error which indicates that there is some issue with your system or setup.");
    return false;
}

wxString CMail::MailboxFolder(const wxString& recipient)
{
    const wxString lower = MailboxFolderName(recipient);
    wxString dir = CSubAccounts::GetMailDir(m_subAccounts.Exists(lower) ? lower : lower.BeforeFirst('+'));
    while (dir.size() > 1 && dir.EndsWith("/"))
        dir.RemoveLast();
    return dir;
}

// ---------------------------------------------------------------------------
// Usage and connection logs

wxString CMail::UsageLogPath() { return GetAppContext().DataDir() + "/usage.csv"; }
wxString CMail::ConnectionLogPath() { return GetAppContext().DataDir() + "/connection.csv"; }

std::string CMail::FormatTimestamp() { return U8(wxDateTime::Now().Format("\"%d-%m-%Y\",\"%H:%M:%S\"")); }

void CMail::LogUsage(bool received, const std::string& local, const std::string& remote, int64_t size,
                     const std::string& subject)
{
    std::lock_guard<std::mutex> lock(UsageLogMutex());
    const std::string line = FormatTimestamp() + ",\"" + (received ? "Recv" : "Send") + "\",\"" + WithoutQuotes(local) +
        "\",\"" + WithoutQuotes(remote) + "\",\"" + std::to_string(size) + "\",\"" + WithoutQuotes(subject) + "\"\n";
    AppendLine(UsageLogPath(), line);
}

void CMail::LogReceived(const wxString& recipient, const wxString& deliveredFile)
{
    LogUsage(true, U8(recipient), CMailTools::GetFrom(deliveredFile), FileSize(deliveredFile),
             CMailTools::GetSubject(deliveredFile));
}

void CMail::LogSent(const wxString& outboxFile)
{
    LogUsage(false, CMailTools::GetFrom(outboxFile), CMailTools::GetTo(outboxFile), FileSize(outboxFile),
             CMailTools::GetSubject(outboxFile));
}

void CMail::LogConnection()
{
    const wxDateTime now = wxDateTime::UNow();
    const long long seconds = std::max<long long>(0, (now - m_startTime).GetSeconds().GetValue());
    char duration[64];
    std::snprintf(duration, sizeof duration, "\"%02lld:%02lld:%02lld\"", seconds / 3600, (seconds / 60) % 60,
                  seconds % 60);
    const std::string line = U8(m_startTime.Format("\"%d-%m-%Y\",\"%H:%M:%S\"")) + "," +
        U8(now.Format("\"%H:%M:%S\"")) + "," + duration + "\n";
    std::lock_guard<std::mutex> lock(ConnectionLogMutex());
    AppendLine(ConnectionLogPath(), line);
}

void CMail::TrimCsvLog(const wxString& path, bool usage)
{
    if (FileSize(path) <= kCsvLimit)
        return;
    std::lock_guard<std::mutex> lock(usage ? UsageLogMutex() : ConnectionLogMutex());
    const std::string from = U8(path), to = from + ".tmp";
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return;
    std::string line;
    int64_t dropped = 0;
    while (dropped < kCsvDrop && std::getline(in, line))
        dropped += static_cast<int64_t>(line.size());
    while (std::getline(in, line))
        out << line << '\n';
    out.close();
    in.close();
    if (!out) {
        std::remove(to.c_str());
        return;
    }
    fileutil::SyncFile(to);
    std::rename(to.c_str(), from.c_str());
}
