/*
 * Builds the list one record at a time and sums the record sizes in a 64-bit total before
 * narrowing it to the 32-bit result.
 */
#include "mailrobot/filelist.h"

void CFileList::Add(const wxString& t1, const wxString& t2, const wxString& t3, const wxString& t4, const wxString& t5,
                    const wxString& t6)
{
    FileInfo info;
    info.texts = {t1, t2, t3, t4, t5, t6, wxString()};
    m_items.push_back(std::move(info));
}

std::int32_t CFileList::TotalSize() const
{
    std::int64_t total = 0;
    for (const FileInfo& info : m_items)
        total += info.size;
    return static_cast<std::int32_t>(total);
}
