#include "transfer/sendingfolder.h"

#include <atomic>
#include <climits>
#include <ctime>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <wx/filefn.h>

#include "base/fileutil.h"
#include "mailrobot/attachmentdecoder.h"
#include "mailrobot/filetransferaccounts.h"
#include "platform/openwriters.h"
#include "transfer/transferlimits.h"

namespace fs = std::filesystem;
using fileutil::FromUtf8;

namespace sendingfolder {

namespace {

std::atomic<long long> g_settleMs{transferlimits::kSendingFileSettle.count()};

long long NowNs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

void SetSettleTime(std::chrono::milliseconds settle) { g_settleMs.store(settle.count()); }
std::chrono::milliseconds SettleTime() { return std::chrono::milliseconds(g_settleMs.load()); }

Listing List(const std::string& folder, const wxString& maskText, std::size_t most)
{
    Listing listing;
    const wxString mask = maskText.empty() ? wxString("*") : maskText;
    std::error_code ec;
    // A folder below that cannot be read (a disk's "lost+found", another
    // user's) is passed over: the files beside it still go.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && listing.files.size() < most; it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_symlink(typeEc)) {
            listing.links.push_back(it->path().string());
            continue;
        }
        // A receiving account's folder inside this one: the attachment
        // decoder's staging there holds nothing to send.
        if (it->is_directory(typeEc)) {
            if (CAttachmentDecoder::IsStagingName(it->path().filename().string()))
                it.disable_recursion_pending();
            continue;
        }
        const std::string path = it->path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !wxMatchWild(mask, FromUtf8(it->path().filename().string()), false))
            continue;
        // The empty file that holds the name of a file being placed on a
        // disk without links (a receiving account's inside this folder) is
        // none yet.
        if (st.st_size == 0 && fileutil::PlacingUnderWay(path))
            continue;
        listing.files.push_back({path, static_cast<long long>(st.st_size),
                                 static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                                 static_cast<unsigned long long>(st.st_dev),
                                 static_cast<unsigned long long>(st.st_ino)});
    }
    return listing;
}

std::vector<bool> StillWritten(const std::vector<File>& files)
{
    std::vector<bool> written(files.size(), false);
    const long long settleNs = g_settleMs.load() * 1000000LL;
    const long long now = NowNs();
    std::set<openwriters::FileKey> still;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The empty file a browser holds the name with while it downloads
        // into "<name>.part", which it renames over it at its end.
        struct stat part {};
        if (files[i].size == 0 && ::lstat((files[i].path + ".part").c_str(), &part) == 0) {
            written[i] = true;
            continue;
        }
        // Written to within the settle time. A time further ahead than
        // that is a clock's, not a writer's (a copy that kept the time of
        // another computer).
        const long long since = now - files[i].mtimeNs;
        if (since < settleNs && since > -settleNs)
            written[i] = true;
        else
            still.insert({static_cast<dev_t>(files[i].dev), static_cast<ino_t>(files[i].ino)});
    }
    const std::set<openwriters::FileKey> held = openwriters::HeldForWriting(still);
    if (!held.empty())
        for (std::size_t i = 0; i < files.size(); ++i)
            written[i] =
                written[i] || held.count({static_cast<dev_t>(files[i].dev), static_cast<ino_t>(files[i].ino)}) > 0;
    return written;
}

Ready Settled(const std::string& folder, const wxString& mask)
{
    Listing listing = List(folder, mask);
    Ready ready;
    ready.links = std::move(listing.links);
    const std::vector<bool> written = StillWritten(listing.files);
    for (std::size_t i = 0; i < listing.files.size(); ++i)
        (written[i] ? ready.written : ready.files).push_back(listing.files[i].path);
    return ready;
}

bool AnyToSend()
{
    CFileTransferAccounts accounts;
    for (const auto& [key, info] : accounts.GetOutboundAccounts())
        if (!Settled(fileutil::ToUtf8(info.Folder), info.Mask).files.empty())
            return true;
    return false;
}

int CountToSend()
{
    CFileTransferAccounts accounts;
    long long n = 0;
    for (const auto& [key, info] : accounts.GetOutboundAccounts())
        n += static_cast<long long>(Settled(fileutil::ToUtf8(info.Folder), info.Mask).files.size());
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

} // namespace sendingfolder
