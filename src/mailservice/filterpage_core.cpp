/*
 * Holds the outgoing whitelist in memory, loaded when the object is built, stored in
 * "xmailfilt.dat" as a count followed by that many strings, and tests recipient text against it by
 * case-folded substring search.
 */
#include "mailservice/filterpage_core.h"

#include <filesystem>

#include "base/archive.h"
#include "base/fileutil.h"
#include "base/textutil.h"
#include "platform/appcontext.h"

CFilterPageCore::CFilterPageCore() { LoadWhitelist(); }

wxString CFilterPageCore::DataFilePath()
{
    return fileutil::FromUtf8(fileutil::JoinPath(fileutil::ToUtf8(GetAppContext().DataDir()), "xmailfilt.dat"));
}

bool CFilterPageCore::LoadWhitelist()
{
    std::error_code ec;
    if (!std::filesystem::exists(fileutil::ToUtf8(DataFilePath()), ec))
        return false;
    // Clearing only after the existence check keeps the list as it was when there is no file.
    m_whitelist.clear();
    bool ok = false;
    const bool read = LoadArchiveFile(DataFilePath(), [&](wxArchive& ar) {
        int count = 0;
        if (!ar.ReadInt(count))
            return;
        // The count is trusted no further than the entries really there.
        bool complete = true;
        for (int i = 0; i < count; ++i) {
            wxString expression;
            if (!ar.ReadString(expression)) {
                complete = false;
                break;
            }
            m_whitelist.push_back(expression);
        }
        // A count of zero or below reads as an empty list; success needs every counted entry and a
        // healthy archive.
        ok = complete && ar.IsOk();
    });
    return read && ok;
}

bool CFilterPageCore::SaveWhitelist()
{
    // The file is written owner-only (0600).
    return SaveArchiveFile(DataFilePath(), 0600, [&](wxArchive& ar) {
        ar.WriteInt(static_cast<int>(m_whitelist.size()));
        for (const wxString& expression : m_whitelist)
            ar.WriteString(expression);
    });
}

bool CFilterPageCore::MatchesWhitelist(std::string recipients) const
{
    recipients = textutil::Lower(recipients);
    for (const wxString& expression : m_whitelist) {
        std::string lower = fileutil::ToUtf8(expression);
        if (lower.empty())
            continue;
        lower = textutil::Lower(lower);
        if (recipients.find(lower) != std::string::npos)
            return true;
    }
    return false;
}
