// Shared pieces of the profile-writer tests: a clean data folder, the
// recording stand-in program, a log capture and the settings they read.
#pragma once

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>
#include <wx/log.h>

#include "settings/registry.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace profiles {

namespace fs = std::filesystem;

inline const std::string kRecorder = PELMO_BINARY_DIR "/tests/argvrecorder_helper";

// Waits until a process just spawned runs the stand-in program (after its
// own exec and any wrapper's), at most `ms`; false when it never did.
inline bool RunsRecorder(pid_t pid, int ms = 30000)
{
    std::error_code ec;
    const fs::path want = fs::canonical(kRecorder, ec);
    for (int waited = 0;; waited += 10) {
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == want)
            return true;
        if (waited >= ms)
            return false;
        ::usleep(10000);
    }
}

// The Python of the build (the system's one unless the build names another).
#ifdef PELMO_PYTHON
inline const std::string kPython = PELMO_PYTHON;
#else
inline const std::string kPython = "/usr/bin/python3";
#endif

// Removes what the writers leave in the data folder and puts the settings
// they read back to known values.
inline void CleanDataFolder()
{
    const fs::path data = testenv::DataDir();
    for (const char* name : {"profile.DEzaz", "profile.Lumo", "profile.Test", "launchers", "ScribeOptions.xml",
                             "ScribeOptions.xml.bad", "Folders.mail3", "OutBox", "programs"})
        fs::remove_all(data / name);
    testenv::Context().resourcesDir = wxString::FromUTF8(std::string(PELMO_SOURCE_DIR) + "/resources");
    CRegistry& reg = GetRegistry();
    for (const char* key : {"thunderbirddir", "scribedir", "firefoxdir"})
        reg.DeleteEntry(wxString("/Misc/") + key);
    reg.domain = "pelmo.example";
    reg.m_Agent.Tier1Dealer = "Orbitane";
    reg.m_Agent.CompanyName = "Orbitane Ltd";
    reg.m_Agent.AppName = "Pelmo";
    reg.m_Agent.SupEmail = "support@pelmo.example";
    reg.m_Agent.SupUrl = "https://www.pelmo.example";
    reg.m_GatewayInfo.username = "alice";
    reg.m_GatewayInfo.password = "secret";
    testenv::SeedPelmoIni();
}

// A program folder holding the recording stand-in under `name`.
inline std::string FakeProgramDir(const std::string& sub, const std::string& name)
{
    const fs::path dir = fs::path(testenv::DataDir()) / "programs" / sub;
    fs::create_directories(dir);
    fs::remove(dir / name);
    fs::create_symlink(kRecorder, dir / name);
    return dir.string();
}

// The argument vectors recorded in a file, one per run.
inline std::vector<std::vector<std::string>> Recorded(const std::string& file)
{
    std::vector<std::vector<std::string>> runs(1);
    std::string text = testenv::ReadText(file), line;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        line = text.substr(pos, nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line == "--end--")
            runs.emplace_back();
        else
            runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
}

inline int Mode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

using testenv::CaptureLog;

} // namespace profiles
