// A HelperTool that records "start" and "stop" and runs nothing. Install it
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
    void Start() override { Record("start"); }
    void Stop() override { Record("stop"); }
    bool IsInstalled() override { return installed; }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void Record(const char* what)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(what);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

} // namespace testenv
