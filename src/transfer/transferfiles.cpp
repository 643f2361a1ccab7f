/*
 * Gives the transfer folder's fixed file names as full paths and sorts each folder entry by its
 * name alone into the Holds kinds. Purge lists the folder once through What, removes only the
 * droppable entries, and leaves the fresh mark whenever an upload file was seen; FreshAsked
 * reports that mark and FreshBegun removes it. UnusableFolder and UnreadableUpload report problems
 * as "<path> (<why>)" text, empty when there are none.
 */
#include "transfer/transferfiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "base/md5.h"
#include "base/textutil.h"
#include "settings/init.h"

namespace fs = std::filesystem;
using fileutil::FromUtf8;
using fileutil::ToUtf8;

namespace {

const char* const kUpload = "client.x";
const char* const kCompressed = "client.x.bz2";
const char* const kMap = "client.x.map";
const char* const kAcked = "client.x.acked";
const char* const kFresh = "client.x.fresh";
const char* const kSentWindow = "sent.window";
const char* const kRefused = "refused.dat";
const char* const kCopies = "out";
const char* const kDownload = ".server.x";

bool EndsWith(const std::string& s, const std::string& end)
{
    // The name must be strictly longer than the suffix, so an entry named ".server.x" alone is no
    // download and falls to kOther.
    return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// "" when the file is missing or reads, else why not.
std::string WhyUnreadable(const std::string& path)
{
    const fileutil::UniqueFd fd = fileutil::OpenFd(path, O_RDONLY);
    // A missing file is not an unreadable one: the upload files are each optional.
    if (!fd)
        return errno == ENOENT ? std::string() : std::string(std::strerror(errno));
    char byte = 0;
    // Reading one byte surfaces read errors such as EISDIR on a folder; an empty file reads zero
    // bytes and passes.
    if (::pread(fd.Get(), &byte, 1, 0) < 0)
        return std::strerror(errno);
    return {};
}

} // namespace

CTransferFiles::CTransferFiles(const wxString& folder) : m_folder(ToUtf8(folder)) {}

std::string CTransferFiles::Path(const char* name) const { return fileutil::JoinPath(m_folder, name); }

wxString CTransferFiles::UploadBatch() const { return FromUtf8(Path(kUpload)); }
wxString CTransferFiles::UploadCompressed() const { return FromUtf8(Path(kCompressed)); }
wxString CTransferFiles::UploadMap() const { return FromUtf8(Path(kMap)); }
wxString CTransferFiles::AcknowledgedUpload() const { return FromUtf8(Path(kAcked)); }
std::string CTransferFiles::SentWindow() const { return Path(kSentWindow); }

wxString CTransferFiles::CompressedCopies() const { return FromUtf8(Path(kCopies)); }

wxString CTransferFiles::CompressedCopy(const wxString& outboxFile) const
{
    // Named by the whole path: two outbox files of one name, in two
    // folders of the outbox, never share a copy.
    CMD5 md5;
    md5.Update(ToUtf8(outboxFile));
    md5.Final();
    // The copy is named by the MD5 hex digest of the UTF-8 path plus ".bz2", inside the "out"
    // folder.
    return FromUtf8(fileutil::JoinPath(Path(kCopies), ToUtf8(md5.GetHexDigest()) + ".bz2"));
}

wxString CTransferFiles::Download(const wxString& identity) const
{
    // The identity is lowercased and reduced by SafeBaseName; when nothing is left, "identity"
    // stands in.
    std::string id = fileutil::SafeBaseName(textutil::Lower(ToUtf8(identity)));
    if (id.empty())
        id = "identity";
    return FromUtf8(fileutil::JoinPath(m_folder, id + kDownload));
}

CTransferFiles::Holds CTransferFiles::What(const std::string& name) const
{
    // Exact names are checked before any suffix, so a record can never be taken for a download.
    for (const char* record : {CInit::kSentRecordName, kRefused, kAcked, kSentWindow})
        if (name == record)
            return Holds::kRecord;
    for (const char* upload : {kUpload, kCompressed, kMap})
        if (name == upload)
            return Holds::kUpload;
    if (name == kFresh)
        return Holds::kMark;
    if (EndsWith(name, std::string(kDownload) + ".ready"))
        return Holds::kReceived;
    if (EndsWith(name, std::string(kDownload) + ".bz2")) {
        // The batch a committed folder came from, where the folder names none.
        std::error_code ec;
        // Dropping the 4 bytes of ".bz2" turns "joe.server.x.bz2" into "joe.server.x.ready";
        // symlink_status counts even a dangling link as present, and an error reads as absent,
        // making the batch droppable.
        const std::string ready = fileutil::JoinPath(m_folder, name.substr(0, name.size() - 4) + ".ready");
        return fs::exists(fs::symlink_status(ready, ec)) ? Holds::kReceived : Holds::kDroppable;
    }
    if (EndsWith(name, kDownload) || EndsWith(name, std::string(kDownload) + ".stage") || name == kCopies ||
        name == "Net.Ini" || name == "Net.Ini.bz2")
        return Holds::kDroppable;
    return Holds::kOther;
}

std::string CTransferFiles::UnusableFolder() const
{
    struct stat st {};
    // A missing folder is not unusable: a transfer can still make it.
    if (::stat(m_folder.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : m_folder + " (" + std::strerror(errno) + ")";
    if (!S_ISDIR(st.st_mode))
        return m_folder + " (" + std::strerror(ENOTDIR) + ")";
    return {};
}

std::string CTransferFiles::UnreadableUpload() const
{
    for (const char* name : {kUpload, kCompressed, kMap, kAcked, kSentWindow}) {
        const std::string path = Path(name);
        if (const std::string why = WhyUnreadable(path); !why.empty())
            return path + " (" + why + ")";
    }
    return {};
}

bool CTransferFiles::FreshAsked() const
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(Path(kFresh), ec));
}

void CTransferFiles::FreshBegun() const
{
    std::error_code ec;
    fs::remove(Path(kFresh), ec);
}

void CTransferFiles::Purge() const
{
    std::error_code ec;
    std::vector<std::string> dropped;
    bool upload = false;
    // Paths are gathered first and removed only after the listing ends, because whether a
    // directory_iterator sees entries removed during iteration is unspecified.
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const Holds holds = What(name);
        if (holds == Holds::kDroppable)
            dropped.push_back(it->path().string());
        upload = upload || holds == Holds::kUpload;
    }
    for (const std::string& path : dropped)
        fs::remove_all(path, ec); // what cannot go stays, and goes on as it would have
    if (upload)
        fileutil::WriteFileAtomic(Path(kFresh), "", 0600);
}
