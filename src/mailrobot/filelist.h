// A list of file records that can report the total of their sizes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>
#include <wx/string.h>

// One file record: seven texts and a size. Copied field by field; it owns
// its texts.
struct FileInfo {
    std::array<wxString, 7> texts;
    std::int32_t size = 0;
};

class CFileList {
public:
    CFileList() = default;
    virtual ~CFileList() = default;

    // Appends a record whose first six texts are the arguments in order; the
    // seventh text is empty and the size 0.
    void Add(const wxString& t1, const wxString& t2, const wxString& t3, const wxString& t4, const wxString& t5,
             const wxString& t6);
    // The sum of the records' sizes (0 for an empty list). Sizes are summed
    // wide, so a total beyond the 32-bit range wraps instead of overflowing.
    std::int32_t TotalSize() const;

    // The records in the order they were added.
    const std::vector<FileInfo>& Items() const { return m_items; }

private:
    std::vector<FileInfo> m_items;
};
