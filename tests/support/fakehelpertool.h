// A HelperTool that records "start" and "stop" (and the path it was given)
// and runs nothing. Install it
// with SetHelperTool(&fake); SetHelperTool(nullptr) puts the real one back.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/helpertool.h"

namespace testenv {

class FakeHelperTool : public HelperTool {
public:
    bool installed = true;
    void Start(const wxString& path) override { Record("start", path); }
    void Stop(const wxString& path) override { Record("stop", path); }
    bool IsInstalled(const wxString&) override { return installed; }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::string LastPath()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastPath;
    }

private:
    void Record(const char* what, const wxString& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(what);
        m_lastPath = std::string(path.utf8_str());
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::string m_lastPath;
};

} // namespace testenv
