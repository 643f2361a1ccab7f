#include "transfer/sentrecord.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "settings/init.h"

namespace {

// A refused mail's digest is written after this mark.
const std::string kRefusedMark = "refused:";

bool IsDigest(const std::string& text)
{
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The entries of a record's text, "[refused:]<digest> <path>" per line
// (paths may hold blanks, digests do not). False, with what is wrong, when
// the text is not a whole record: empty (never saved so), cut short inside
// a line, or with a line that is no entry.
bool ReadEntries(const std::string& text, std::map<std::string, CSentRecord::Entry>& entries, std::string& damage)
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
        if (!IsDigest(entry.digest) || blank == std::string::npos || blank + 1 == line.size() ||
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
    if (!ReadEntries(*text, m_sent, damage)) {
        m_sent.clear();
        why = damage;
        return false;
    }
    m_readable = true;
    return true;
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

void CSentRecord::Add(const std::string& path, const std::string& digest, Fate fate) { m_sent[path] = {digest, fate}; }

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
        text += (entry.fate == Fate::kRefused ? kRefusedMark : "") + entry.digest + " " + path + "\n";
    }
    errno = 0;
    if (fileutil::WriteFileAtomic(m_path, text, 0600))
        return true;
    why = errno != 0 ? std::strerror(errno) : "it could not be written";
    return false;
}
