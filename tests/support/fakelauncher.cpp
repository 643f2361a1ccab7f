/*
 * Records each open or start request as a Call under one mutex and returns the public result flag,
 * opening nothing; Calls copies the list out and Clear empties it.
 */
#include "support/fakelauncher.h"

#include "base/fileutil.h"

namespace testenv {

bool FakeLauncher::OpenUrl(const wxString& url)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({Kind::Url, fileutil::ToUtf8(url), {}, {}});
    return result;
}

bool FakeLauncher::OpenDocument(const wxString& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({Kind::Document, fileutil::ToUtf8(path), {}, {}});
    return result;
}

bool FakeLauncher::StartProgram(const std::vector<wxString>& argv, const wxString& workDir)
{
    Call call{Kind::Program, {}, {}, fileutil::ToUtf8(workDir)};
    for (const auto& a : argv)
        call.argv.push_back(fileutil::ToUtf8(a));
    // With an empty argv the target stays empty; the conversion runs before the lock is taken.
    if (!call.argv.empty())
        call.target = call.argv.front();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
    return result;
}

std::vector<FakeLauncher::Call> FakeLauncher::Calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so a test can read it while other threads keep recording.
    return m_calls;
}

void FakeLauncher::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

} // namespace testenv
