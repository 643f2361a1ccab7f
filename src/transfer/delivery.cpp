#include "transfer/delivery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/fileutil.h"
#include "base/md5.h"
#include "base/textutil.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailrobot/mailbot.h"
#include "mailservice/mailfile.h"
#include "mailservice/rfc822parser.h"
#include "transfer/usagelog.h"

namespace fs = std::filesystem;
using fileutil::FromUtf8;
using fileutil::ToUtf8;

namespace {

// ---------------------------------------------------------------------------
// Reading the message

// The header texts that name the recipients, and the whole header block.
struct HeaderTexts {
    std::string subject;     // Subject lines, folded ones included
    std::string deliveredTo; // the last Delivered-To, in lower case
    std::string recipients;  // the To and Cc lines in lower case, joined by ","
    std::string block;       // every header line as read, each ended by "\n"
};

bool NextLine(std::istream& in, std::string& line)
{
    if (!std::getline(in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool IsFolded(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

std::string WithoutFieldNames(std::string line)
{
    for (const char* word : {"to:", "cc:"})
        for (size_t p; (p = line.find(word)) != std::string::npos;)
            line.erase(p, 3);
    return line;
}

// Reads the header up to the empty line that ends it.
HeaderTexts ReadHeader(std::istream& in)
{
    HeaderTexts h;
    std::string line;
    auto next = [&] {
        if (!NextLine(in, line))
            return false;
        h.block += line + "\n";
        return true;
    };
    bool have = next();
    auto foldedInto = [&](std::string& text, bool lower) {
        while ((have = next()) && IsFolded(line))
            text += lower ? textutil::Lower(line) : line;
    };
    while (have && !line.empty()) {
        if (textutil::StartsNoCase(line, "subject: ")) {
            h.subject += line;
            foldedInto(h.subject, false);
            h.subject.erase(0, std::min<size_t>(9, h.subject.size()));
            continue;
        }
        const std::string lower = textutil::Lower(line);
        if (lower.starts_with("delivered-to: ")) {
            h.deliveredTo = lower.substr(14);
        } else if (lower.starts_with("to: ") || lower.starts_with("cc: ")) {
            h.recipients += WithoutFieldNames(lower);
            foldedInto(h.recipients, true);
            h.recipients += ",";
            continue;
        }
        have = next();
    }
    if (!h.recipients.empty() && h.recipients.back() == ',')
        h.recipients.pop_back();
    return h;
}

// The MD5 of the whole header block and the body lines that follow in `in`:
// two messages that differ anywhere (a sender, a Received line) are two
// messages. Every line counts with its end, so no two ways of cutting the
// same text into lines give the same key.
std::string MessageKey(const HeaderTexts& h, std::istream& in)
{
    CMD5 md5;
    md5.Update(h.block);
    std::string body;
    while (NextLine(in, body))
        md5.Update(body + "\n");
    md5.Final();
    return ToUtf8(md5.GetHexDigest());
}

// The addresses of `list` that are the identity's own: its name, or its
// name followed by "+" and a suffix.
std::map<std::string, std::string> IdentityRecipients(const std::string& list, const wxString& identity)
{
    std::map<std::string, std::string> map;
    CRFC822Parser parser;
    const std::string id = textutil::Lower(ToUtf8(identity));
    for (const CRFC822Address& a : parser.Parse(list)) {
        const std::string local = textutil::Lower(a.local);
        if (local.starts_with(id) && (local.size() == id.size() || local[id.size()] == '+'))
            map[local] = a.domain;
    }
    return map;
}

// ---------------------------------------------------------------------------
// Putting a copy into a mailbox

// The name `name` + `extension` in `folder`, or its variant number `i`.
std::string Variant(const std::string& folder, const std::string& name, const std::string& extension, int i)
{
    return fileutil::JoinPath(folder, name + (i == 0 ? std::string() : "-" + std::to_string(i)) + extension);
}

constexpr int kVariants = 10000;

// Copies a file into `folder` under `name` (or a fresh variant of it when
// that exists): written beside it, synced, then given the name without ever
// replacing a file. The path written, or "" on failure.
std::string PublishCopy(const std::string& source, const std::string& folder, const std::string& name,
                        const std::string& extension)
{
    const std::string tmp = fileutil::JoinPath(folder, "." + name + ".incoming");
    std::error_code ec;
    fs::remove(tmp, ec);
    std::string target;
    if (fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec) && fileutil::SyncFile(tmp))
        target = fileutil::PublishFirstFree(
            tmp, [&](int i) { return Variant(folder, name, extension, i); }, kVariants);
    if (target.empty())
        fs::remove(tmp, ec);
    else
        fileutil::SyncFolderOf(target);
    return target;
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
    for (int i = 0; i < kVariants; ++i) {
        const std::string target = Variant(folder, name, extension, i);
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

// ---------------------------------------------------------------------------
// Delivery records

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

// The received files of a private folder in name order, delivery records
// included.
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file(ec))
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

CDelivery::CDelivery(const wxString& tmpDir, LogSink log, StepSink step)
    : m_tmpDir(tmpDir), m_log(std::move(log)), m_step(std::move(step))
{
    m_subAccounts.Load();
}

void CDelivery::Log(const wxString& text) const
{
    if (m_log)
        m_log(text);
}

void CDelivery::Step(const char* name) const
{
    if (m_step)
        m_step(name);
}

wxString CDelivery::IdentityDir(const wxString& identity) const
{
    std::string name = fileutil::SafeBaseName(ToUtf8(MailboxFolderName(identity)));
    if (name.empty())
        name = "identity";
    const wxString dir = m_tmpDir + "/received/" + FromUtf8(name);
    fileutil::MakePrivateDir(ToUtf8(dir));
    return dir;
}

bool CDelivery::DeliverReceived(const wxString& file, const wxString& identity, const wxString& mailName)
{
    const int verdict = CMailBot().ScanReceivedMail(file);
    if (verdict != CMailBot::kConsumed && !Deliver(file, identity, mailName, verdict))
        return false;
    FinishDelivered(file);
    return true;
}

void CDelivery::DeliverLeftovers(const wxString& identity)
{
    const std::string dir = ToUtf8(IdentityDir(identity));
    std::error_code ec;
    for (const std::string& path : FilesIn(dir)) {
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
        Log(wxString::Format("Delivering mail left from an earlier transfer: %s", FromUtf8(name)));
        if (Deliver(FromUtf8(path), identity, FromUtf8(name), 0))
            FinishDelivered(FromUtf8(path));
    }
}

void CDelivery::FinishDelivered(const wxString& file)
{
    const std::string path = ToUtf8(file), record = RecordPath(path);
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

bool CDelivery::ParseRecipients(const wxString& file, const wxString& identity, std::map<std::string, std::string>& map,
                                std::string& key)
{
    map.clear();
    key.clear();
    std::ifstream in(ToUtf8(file), std::ios::binary);
    if (!in)
        return false;
    const HeaderTexts header = ReadHeader(in);
    key = MessageKey(header, in);
    if (in.bad())
        return false;
    // A Delivered-To header names the recipients in place of To and Cc.
    map = IdentityRecipients(header.deliveredTo.empty() ? header.recipients : header.deliveredTo, identity);
    return true;
}

bool CDelivery::Deliver(const wxString& file, const wxString& identity, const wxString& mailName, int identityOnly)
{
    std::map<std::string, std::string> map;
    std::string key;
    if (!ParseRecipients(file, identity, map, key)) {
        // An unreadable file is a failed delivery, never a duplicate.
        Log("ERROR: Mail Delivery failed");
        Log(wxString::Format("Unable to read %s", file));
        return false;
    }
    if (!m_delivered.insert(key).second) {
        Log(wxString::Format("%s is a copy of a message delivered already: dropped", mailName));
        return true;
    }
    // Recipients an earlier, broken-off delivery of this file has served.
    const std::set<std::string> served = ReadDeliveryRecord(ToUtf8(file), key);
    auto deliverTo = [&](const wxString& recipient) {
        return served.count(textutil::Lower(ToUtf8(recipient))) > 0 || DeliverTo(file, recipient, mailName, key);
    };
    if (identityOnly != 0 || map.empty())
        return deliverTo(identity);
    bool all = true;
    for (const auto& [local, domain] : map)
        all = deliverTo(FromUtf8(local)) && all;
    return all;
}

bool CDelivery::DecodedForFileTransfer(const wxString& file, const wxString& recipient)
{
    if (recipient.Find('+') == wxNOT_FOUND)
        return false;
    const wxString folder = CFileTransferAccounts().FindInboundFolder(recipient);
    if (folder.empty())
        return false;
    wxString message;
    std::vector<wxString> names;
    const bool ok = CFileTransferAccounts::DecodeAttachments(file, folder + "/", message, names);
    if (!ok)
        Log(wxString::Format("ERROR: Failed to extract attachment for %s", file));
    Log(message);
    // Nothing came out of it: the mail itself goes to the mailbox.
    return ok && !names.empty();
}

bool CDelivery::DeliverTo(const wxString& file, const wxString& recipient, const wxString& mailName,
                          const std::string& recordKey)
{
    auto served = [&] {
        if (!recordKey.empty())
            NoteDelivered(ToUtf8(file), recordKey, textutil::Lower(ToUtf8(recipient)));
    };
    if (DecodedForFileTransfer(file, recipient)) {
        served();
        Step("noted-one");
        return true;
    }
    const std::string folder = ToUtf8(MailboxFolder(recipient));
    std::string name = fileutil::SafeBaseName(ToUtf8(mailName));
    if (name.empty())
        name = "mail";
    const wxString shown = FromUtf8(fileutil::JoinPath(folder, name + ".Mail"));
    Log(wxString::Format("Delivering %s", shown));
    const std::string target = Publish(ToUtf8(file), folder, name, ".Mail");
    if (!target.empty()) {
        Step("published-one");
        served();
        usagelog::LogReceived(recipient, FromUtf8(target));
        Step("noted-one");
        return true;
    }
    Log("ERROR: Mail Delivery failed");
    Log(wxString::Format("Unable to copy file from %s to %s", file, shown));
    Log("This is a serious error which indicates that there is some issue with your system or setup.");
    return false;
}

wxString CDelivery::MailboxFolder(const wxString& recipient) const
{
    const wxString lower = MailboxFolderName(recipient);
    wxString dir = CSubAccounts::GetMailDir(m_subAccounts.Exists(lower) ? lower : lower.BeforeFirst('+'));
    while (dir.size() > 1 && dir.EndsWith("/"))
        dir.RemoveLast();
    return dir;
}
