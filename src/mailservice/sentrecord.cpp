#include "mailservice/sentrecord.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "base/fileutil.h"
#include "settings/init.h"

namespace {

// A refused mail's digest is written after this mark.
const std::string kRefusedMark = "refused:";
// The time an entry was noted follows its digest after this mark; a record
// of an earlier version has none.
const char kTimeMark = '@';
// The second line of an entry known by what its file is begins its path
// with this mark (no path the record keeps begins so: they are whole).
const std::string kIdentityMark = "#identity ";

std::int64_t Now() { return static_cast<std::int64_t>(::time(nullptr)); }

// Seconds since 1970 written as decimal digits, at most 18 of them.
std::optional<std::int64_t> ReadSeconds(const std::string& text)
{
    std::int64_t value = 0;
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool IsDigest(const std::string& text)
{
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The entries of a record's text, "[refused:]<digest>[@<seconds>] <path>"
// per line (paths may hold blanks, digests and times do not); an entry
// without a time is given `now`, and `stamped` says so. A line whose path
// is "#identity <identity> <path>" gives the entry of that path with that
// digest its identity; one that names no such entry (a build that knew
// paths alone forgot the path) is left out. False, with what is wrong,
// when the text is not a whole record: empty (never saved so), cut short
// inside a line, or with a line that is no entry.
bool ReadEntries(const std::string& text, std::map<std::string, CSentRecord::Entry>& entries, std::string& damage,
                 std::int64_t now, bool& stamped)
{
    std::map<std::string, std::pair<std::string, CSentRecord::Identity>> identities; // path -> digest, identity
    if (text.empty()) {
        damage = "it is empty";
        return false;
    }
    if (text.back() != '\n') {
        damage = "it is cut short: its last line ends without a line break";
        return false;
    }
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        const size_t blank = line.find(' ');
        CSentRecord::Entry entry;
        entry.digest = line.substr(0, blank);
        if (entry.digest.starts_with(kRefusedMark)) {
            entry.fate = CSentRecord::Fate::kRefused;
            entry.digest.erase(0, kRefusedMark.size());
        }
        std::optional<std::int64_t> noted = now;
        if (const size_t mark = entry.digest.find(kTimeMark); mark != std::string::npos) {
            noted = ReadSeconds(entry.digest.substr(mark + 1));
            entry.digest.erase(mark);
        } else {
            stamped = true;
        }
        entry.noted = noted.value_or(0);
        if (!IsDigest(entry.digest) || !noted || blank == std::string::npos || blank + 1 == line.size() ||
            line.find('\0') != std::string::npos) {
            damage = "it is damaged: line " + std::to_string(number) + " is no entry";
            return false;
        }
        const std::string path = line.substr(blank + 1);
        if (path.starts_with(kIdentityMark)) {
            const std::string rest = path.substr(kIdentityMark.size());
            const size_t gap = rest.find(' ');
            const std::optional<CSentRecord::Identity> identity =
                gap == std::string::npos ? std::nullopt : CSentRecord::Identity::FromText(rest.substr(0, gap));
            // One without its birth is left out: a number given again to a
            // new file would be taken for it.
            if (identity && identity->birthSeconds >= 0 && gap + 1 < rest.size())
                identities.insert_or_assign(rest.substr(gap + 1), std::make_pair(entry.digest, *identity));
            continue;
        }
        entries[path] = entry;
    }
    for (const auto& [path, known] : identities)
        if (const auto it = entries.find(path); it != entries.end() && it->second.digest == known.first)
            it->second.identity = known.second;
    return true;
}

} // namespace

bool CSentRecord::Identity::Same(const Identity& other) const
{
    if (device != other.device || inode != other.inode)
        return false;
    return birthSeconds < 0 || other.birthSeconds < 0 ||
        (birthSeconds == other.birthSeconds && birthNanoseconds == other.birthNanoseconds);
}

std::string CSentRecord::Identity::Text() const
{
    std::string text = std::to_string(device) + ":" + std::to_string(inode) + ":";
    if (birthSeconds < 0)
        return text + "-";
    return text + std::to_string(birthSeconds) + "." + std::to_string(birthNanoseconds);
}

std::optional<CSentRecord::Identity> CSentRecord::Identity::FromText(const std::string& text)
{
    // "<device>:<inode>:<seconds>.<nanoseconds>", or "-" for a birth the
    // disk did not tell.
    const size_t first = text.find(':'), second = text.find(':', first == std::string::npos ? 0 : first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return std::nullopt;
    const auto number = [](const std::string& digits) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return value;
    };
    const auto device = number(text.substr(0, first)), inode = number(text.substr(first + 1, second - first - 1));
    if (!device || !inode)
        return std::nullopt;
    Identity identity;
    identity.device = *device;
    identity.inode = *inode;
    identity.lasting = true;
    const std::string birth = text.substr(second + 1);
    if (birth == "-")
        return identity;
    const size_t dot = birth.find('.');
    const std::optional<std::int64_t> seconds = dot == std::string::npos ? std::nullopt : ReadSeconds(birth.substr(0, dot));
    const auto nanoseconds = dot == std::string::npos ? std::nullopt : number(birth.substr(dot + 1));
    if (!seconds || !nanoseconds || *nanoseconds >= 1000000000)
        return std::nullopt;
    identity.birthSeconds = *seconds;
    identity.birthNanoseconds = static_cast<std::uint32_t>(*nanoseconds);
    return identity;
}

namespace {

std::optional<CSentRecord::Identity> IdentityFrom(const std::string& path, bool askLasting)
{
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                STATX_INO | STATX_TYPE | STATX_BTIME | STATX_MNT_ID, &st) != 0)
        return std::nullopt;
    if ((st.stx_mask & STATX_INO) == 0)
        return std::nullopt;
    CSentRecord::Identity identity;
    identity.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    identity.inode = st.stx_ino;
    if ((st.stx_mask & STATX_BTIME) != 0 && st.stx_btime.tv_sec >= 0) {
        identity.birthSeconds = st.stx_btime.tv_sec;
        identity.birthNanoseconds = st.stx_btime.tv_nsec;
    }
    if ((st.stx_mask & STATX_MNT_ID) != 0)
        identity.mount = st.stx_mnt_id;
    identity.lasting = askLasting && CSentRecord::KeepsIdentity(path);
    return identity;
}

} // namespace

std::optional<CSentRecord::Identity> CSentRecord::IdentityAt(const std::string& path)
{
    return IdentityFrom(path, true);
}

std::optional<CSentRecord::Identity> CSentRecord::IdentityToFind(const std::string& path)
{
    return IdentityFrom(path, false);
}

bool CSentRecord::KeepsIdentity(const std::string& path)
{
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0)
        return false;
    // The file systems that number a file once, for its life.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:     // ext2, ext3, ext4
    case 0x58465342UL: // XFS
    case 0x9123683EUL: // Btrfs
    case 0xF2F52010UL: // F2FS
    case 0x2FC12FC1UL: // ZFS
    case 0x01021994UL: // tmpfs (gone with the machine's run, and so are its files)
        return true;
    default:
        return false;
    }
}

void CSentRecord::Put(const std::string& path, const Entry& entry)
{
    if (const auto it = m_sent.find(path); it != m_sent.end())
        Unindex(path, it->second);
    m_sent.insert_or_assign(path, entry);
    ++m_changes;
    if (entry.identity)
        m_byIdentity.emplace(std::make_pair(entry.identity->device, entry.identity->inode), path);
}

std::map<std::string, CSentRecord::Entry>::iterator CSentRecord::Erase(std::map<std::string, Entry>::iterator it)
{
    Unindex(it->first, it->second);
    ++m_changes;
    return m_sent.erase(it);
}

void CSentRecord::Unindex(const std::string& path, const Entry& entry)
{
    if (!entry.identity)
        return;
    auto [from, to] = m_byIdentity.equal_range({entry.identity->device, entry.identity->inode});
    for (; from != to; ++from)
        if (from->second == path) {
            m_byIdentity.erase(from);
            return;
        }
}

void CSentRecord::Reindex()
{
    m_byIdentity.clear();
    for (const auto& [path, entry] : m_sent)
        if (entry.identity)
            m_byIdentity.emplace(std::make_pair(entry.identity->device, entry.identity->inode), path);
}

std::optional<CSentRecord::Identity> CSentRecord::IdentityOf(const std::string& path) const
{
    const auto it = m_sent.find(path);
    return it == m_sent.end() ? std::nullopt : it->second.identity;
}

bool CSentRecord::AnotherFile(const Identity& was, const std::optional<Identity>& now)
{
    return now && now->device == was.device && !now->Same(was);
}

std::string CSentRecord::PathOf(const Identity& identity) const
{
    for (auto [from, to] = m_byIdentity.equal_range({identity.device, identity.inode}); from != to; ++from)
        if (const auto it = m_sent.find(from->second); it != m_sent.end() && it->second.identity &&
            it->second.identity->Same(identity))
            return from->second;
    return {};
}

CSentRecord::CSentRecord(const wxString& transferDir)
    : m_path(fileutil::ToUtf8(transferDir) + "/" + CInit::kSentRecordName)
{}

bool CSentRecord::Load(std::string& why)
{
    m_sent.clear();
    m_byIdentity.clear();
    m_readable = false;
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) != 0) {
        // No record, or no transfer folder to hold one: nothing remembered.
        if (errno == ENOENT || errno == ENOTDIR) {
            m_readable = true;
            return true;
        }
        why = std::strerror(errno);
        return false;
    }
    errno = 0;
    const std::optional<std::string> text = S_ISREG(st.st_mode) ? fileutil::ReadFile(m_path) : std::nullopt;
    if (!text) {
        why = errno != 0 ? std::strerror(errno) : S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a plain file";
        return false;
    }
    std::string damage;
    bool stamped = false;
    if (!ReadEntries(*text, m_sent, damage, Now(), stamped)) {
        m_sent.clear();
        why = damage;
        return false;
    }
    m_readable = true;
    m_expired = false;
    m_stamped = stamped;
    m_forgottenForAge = m_pushedOut = 0;
    Reindex();
    Bound();
    m_changes = 0;
    return true;
}

void CSentRecord::Bound()
{
    const std::int64_t now = Now();
    std::vector<std::pair<std::int64_t, std::string>> byAge; // noted, path
    for (auto it = m_sent.begin(); it != m_sent.end();) {
        // Noted after now: the clock was put back since; it counts from now.
        it->second.noted = std::min(it->second.noted, now);
        if (now - it->second.noted > kKeepSeconds) {
            it = Erase(it);
            m_expired = true;
            ++m_forgottenForAge;
            continue;
        }
        byAge.emplace_back(it->second.noted, it->first);
        ++it;
    }
    std::size_t lines = Lines();
    if (lines <= kMaxEntries)
        return;
    std::sort(byAge.begin(), byAge.end());
    for (size_t i = 0; lines > kMaxEntries && i < byAge.size(); ++i) {
        const auto it = m_sent.find(byAge[i].second);
        lines -= it->second.identity ? kLinesOfIdentified : 1;
        Erase(it);
        ++m_pushedOut;
    }
    m_expired = true;
}

std::optional<CSentRecord::Fate> CSentRecord::Holds(const std::string& path, const std::string& digest) const
{
    const auto it = m_sent.find(path);
    if (it == m_sent.end() || digest.empty() || it->second.digest != digest)
        return std::nullopt;
    return it->second.fate;
}

bool CSentRecord::RemembersInside(const std::string& folder) const
{
    namespace fs = std::filesystem;
    const fs::path within = fs::path(folder).lexically_normal();
    for (const auto& entry : m_sent) {
        const fs::path relative = fs::path(entry.first).lexically_normal().lexically_relative(within);
        if (!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".")
            return true;
    }
    return false;
}

void CSentRecord::Add(const std::string& path, const std::string& digest, Fate fate, std::optional<Identity> identity)
{
    // Kept where its disk keeps it and tells its birth: a number alone,
    // given again to a new file weeks later, would be taken for it.
    if (identity && (!identity->lasting || identity->birthSeconds < 0))
        identity.reset();
    if (identity)
        identity->mount = 0;
    Put(path, {digest, fate, Now(), identity});
    if (Lines() > kMaxEntries)
        Bound();
}

void CSentRecord::Renew(const std::string& path)
{
    if (const auto it = m_sent.find(path); it != m_sent.end()) {
        it->second.noted = Now();
        ++m_changes;
    }
}

void CSentRecord::Forget(const std::string& path)
{
    if (const auto it = m_sent.find(path); it != m_sent.end())
        Erase(it);
}

void CSentRecord::Written()
{
    m_expired = m_stamped = false;
    m_forgottenForAge = m_pushedOut = 0;
}

bool CSentRecord::Save(std::string& why)
{
    if (!m_readable) {
        why = "the record there could not be read";
        return false;
    }
    if (m_sent.empty()) {
        if (::unlink(m_path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) {
            fileutil::SyncFolderOf(m_path);
            Written();
            return true;
        }
        why = std::strerror(errno);
        return false;
    }
    std::string text;
    for (const auto& [path, entry] : m_sent) {
        if (path.find('\n') != std::string::npos) {
            why = "a path holds a line break and could not be read back";
            return false;
        }
        text += (entry.fate == Fate::kRefused ? kRefusedMark : "") + entry.digest + kTimeMark +
            std::to_string(entry.noted) + " " + path + "\n";
        if (entry.identity)
            text += entry.digest + kTimeMark + std::to_string(entry.noted) + " " + kIdentityMark +
                entry.identity->Text() + " " + path + "\n";
    }
    errno = 0;
    if (fileutil::WriteFileAtomic(m_path, text, 0600)) {
        Written();
        return true;
    }
    why = errno != 0 ? std::strerror(errno) : "it could not be written";
    return false;
}
