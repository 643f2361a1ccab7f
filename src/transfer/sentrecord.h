// Files the server took that could not be removed afterwards (an outbox
// folder of another user, a file made immutable): remembered by path and
// content in "sent.dat" of the transfer folder, so that they are never sent
// again and are removed once their folder allows it. A file that comes under
// a remembered path with other content is new mail and goes as any other.
#pragma once

#include <map>
#include <string>
#include <wx/string.h>

class CSentRecord {
public:
    explicit CSentRecord(const wxString& transferDir);

    // Reads the record. True when it was read, or when there is none (then
    // nothing is remembered); false with the reason when it is there but
    // cannot be read: it is then never written over.
    bool Load(std::string& why);
    // Whether `path` is remembered with this content (MD5 digest).
    bool Holds(const std::string& path, const std::string& digest) const;
    bool HoldsPath(const std::string& path) const { return m_sent.count(path) != 0; }
    void Add(const std::string& path, const std::string& digest);
    void Forget(const std::string& path);
    // The remembered paths.
    std::map<std::string, std::string> Entries() const { return m_sent; }
    // Saves it atomically (an empty record is removed); false with the
    // reason, also when the record could not be read.
    bool Save(std::string& why);
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::map<std::string, std::string> m_sent; // path -> digest of what went
    bool m_readable = false;
};
