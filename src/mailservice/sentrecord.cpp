#include "mailservice/sentrecord.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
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
// without a time is given `now`. False, with what is wrong, when the text
// is not a whole record: empty (never saved so), cut short inside a line,
// or with a line that is no entry.
bool ReadEntries(const std::string& text, std::map<std::string, CSentRecord::Entry>& entries, std::string& damage,
                 std::int64_t now)
{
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
        }
        entry.noted = noted.value_or(0);
        if (!IsDigest(entry.digest) || !noted || blank == std::string::npos || blank + 1 == line.size() ||
            line.find('\0') != std::string::npos) {
            damage = "it is damaged: line " + std::to_string(number) + " is no entry";
            return false;
        }
        entries[line.substr(blank + 1)] = entry;
    }
    return true;
}

} // namespace

CSentRecord::CSentRecord(const wxString& transferDir)
    : m_path(fileutil::ToUtf8(transferDir) + "/" + CInit::kSentRecordName)
{}

bool CSentRecord::Load(std::string& why)
{
    m_sent.clear();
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
    if (!ReadEntries(*text, m_sent, damage, Now())) {
        m_sent.clear();
        why = damage;
        return false;
    }
    m_readable = true;
    m_expired = false;
    Bound();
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
            it = m_sent.erase(it);
            m_expired = true;
            continue;
        }
        byAge.emplace_back(it->second.noted, it->first);
        ++it;
    }
    if (byAge.size() <= kMaxEntries)
        return;
    std::sort(byAge.begin(), byAge.end());
    for (size_t i = 0; i + kMaxEntries < byAge.size(); ++i)
        m_sent.erase(byAge[i].second);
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

void CSentRecord::Add(const std::string& path, const std::string& digest, Fate fate)
{
    m_sent[path] = {digest, fate, Now()};
    if (m_sent.size() > kMaxEntries)
        Bound();
}

void CSentRecord::Renew(const std::string& path)
{
    if (const auto it = m_sent.find(path); it != m_sent.end())
        it->second.noted = Now();
}

void CSentRecord::Forget(const std::string& path) { m_sent.erase(path); }

bool CSentRecord::Save(std::string& why)
{
    if (!m_readable) {
        why = "the record there could not be read";
        return false;
    }
    if (m_sent.empty()) {
        if (::unlink(m_path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) {
            fileutil::SyncFolderOf(m_path);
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
    }
    errno = 0;
    if (fileutil::WriteFileAtomic(m_path, text, 0600))
        return true;
    why = errno != 0 ? std::strerror(errno) : "it could not be written";
    return false;
}
