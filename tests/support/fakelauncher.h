// A Launcher that records what it is asked to open or start and opens
// nothing. Install it with SetLauncher(&fake) in a test; SetLauncher(nullptr)
// puts the desktop launcher back.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/launcher.h"

namespace testenv {

class FakeLauncher : public Launcher {
public:
    enum class Kind { Url, Document, Program };
    struct Call {
        Kind kind;
        std::string target;            // URL, document path or program (UTF-8)
        std::vector<std::string> argv; // programs only: the whole vector
        std::string workDir;           // programs only
    };

    // What every call returns (true: "started").
    bool result = true;

    bool OpenUrl(const wxString& url) override;
    bool OpenDocument(const wxString& path) override;
    bool StartProgram(const std::vector<wxString>& argv, const wxString& workDir) override;

    std::vector<Call> Calls();
    void Clear();

private:
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

} // namespace testenv
