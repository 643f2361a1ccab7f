#include "settings/toolkitwords.h"

#include <atomic>
#include <cstdio>

#include <wx/thread.h>

#include "base/fileutil.h"

namespace toolkitwords {

namespace {
std::atomic<BoxTargetTest> g_boxTarget{nullptr};
} // namespace

void SetBoxTargetTest(BoxTargetTest test) { g_boxTarget.store(test); }

bool ShowsInABox(const wxLog* target)
{
    const BoxTargetTest test = g_boxTarget.load();
    return test && test(target);
}

void Log(wxLogLevel level, const wxString& text)
{
    // A worker's line reaches the main thread's target at its next flush:
    // that target is what decides (the active one of this thread is it,
    // where the thread has none of its own).
    const wxLog* target = wxLog::GetActiveTarget();
    if (target && !ShowsInABox(target)) {
        wxLogGeneric(level, "%s", text);
        return;
    }
    std::fprintf(stderr, "%s\n", fileutil::ToUtf8(text).c_str());
    std::fflush(stderr);
}

} // namespace toolkitwords

ToolkitWordsOfAFile::ToolkitWordsOfAFile(const wxString& read, const wxString& name)
    : m_read(read), m_name(name), m_main(wxThread::IsMain()),
      m_old(m_main ? wxLog::SetActiveTarget(this) : wxLog::SetThreadActiveTarget(this))
{
}

ToolkitWordsOfAFile::~ToolkitWordsOfAFile()
{
    if (m_main)
        wxLog::SetActiveTarget(m_old);
    else
        wxLog::SetThreadActiveTarget(m_old);
    for (const auto& [level, text] : m_records)
        toolkitwords::Log(level, text);
}

void ToolkitWordsOfAFile::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    wxString text = msg;
    if (!m_read.empty() && m_read != m_name)
        text.Replace(m_read, m_name);
    m_records.emplace_back(level, text);
}
