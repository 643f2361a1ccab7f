/*
 * Keeps the record file of the transfer folder as a path-to-digest map in memory: Load fills it,
 * Holds, HoldsPath and Entries read it, Add and Forget change it, and Save writes it back whole.
 * Load has to come first, since m_readable starts false and Save refuses until a Load succeeded,
 * so a record that is there but unreadable is never replaced by a partial one.
 */
#include "transfer/sentrecord.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "settings/init.h"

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
        // The read's errno comes first; failing that, a folder gives EISDIR's text and anything
        // else that lstat saw, such as a symbolic link, is "not a plain file".
        why = errno != 0 ? std::strerror(errno) : S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a plain file";
        return false;
    }
    // "<digest> <path>" per line; paths may hold blanks, digests do not.
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        const size_t blank = line.find(' ');
        // "ab12 /x y" gives blank 3, path "/x y" and digest "ab12"; a line with no blank, a
        // leading blank or nothing after it is skipped, and a later line for the same path
        // replaces an earlier one.
        if (blank != std::string::npos && blank > 0 && blank + 1 < line.size())
            m_sent[line.substr(blank + 1)] = line.substr(0, blank);
    }
    m_readable = true;
    return true;
}

bool CSentRecord::Holds(const std::string& path, const std::string& digest) const
{
    const auto it = m_sent.find(path);
    // An empty digest never matches, even against an entry stored empty through Add.
    return it != m_sent.end() && !digest.empty() && it->second == digest;
}

void CSentRecord::Add(const std::string& path, const std::string& digest) { m_sent[path] = digest; }

void CSentRecord::Forget(const std::string& path) { m_sent.erase(path); }

bool CSentRecord::Save(std::string& why)
{
    if (!m_readable) {
        why = "the record there could not be read";
        return false;
    }
    if (m_sent.empty()) {
        // A missing file or folder counts as already removed.
        if (::unlink(m_path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) {
            fileutil::SyncFolderOf(m_path);
            return true;
        }
        why = std::strerror(errno);
        return false;
    }
    std::string text;
    // The map iterates in path order, so the file is written sorted by path.
    for (const auto& [path, digest] : m_sent)
        text += digest + " " + path + "\n";
    errno = 0;
    if (fileutil::WriteFileAtomic(m_path, text, 0600))
        return true;
    why = errno != 0 ? std::strerror(errno) : "it could not be written";
    return false;
}
