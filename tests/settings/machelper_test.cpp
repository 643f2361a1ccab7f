/*
 * Checks CMacHelper, which runs an external helper tool whose path comes from the registry's
 * Misc/helpertool setting. A recording script is copied to the configured path, and on each run it
 * writes its name, working folder and argument into a file. WaitForRuns polls for those files. The
 * checks cover the default path not being saved back, Start, Stop and Restart each running the
 * tool, and a missing tool being only logged.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "platform/helpertool.h"
#include "settings/machelper.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

void SetToolPath(const std::string& path)
{
    // Holds the shared recursive settings lock while the value is written and flushed to the
    // settings file.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    GetRegistry().WriteString("Misc", "helpertool", wxString::FromUTF8(path));
    GetRegistry().Flush();
}

// The arguments the recording stand-in received, one entry per run, sorted.
std::vector<std::string> WaitForRuns(const std::string& records, size_t count)
{
    std::vector<std::string> runs;
    // Polls up to 3000 times at 10 ms. Sorting makes the result independent of the order in which
    // the start and stop records appear.
    for (int i = 0; i < 3000; ++i) { // at most 30 s
        runs.clear();
        for (auto& name : testenv::ListFiles(records))
            if (name.find(".tmp") == std::string::npos)
                runs.push_back(testenv::ReadText(records + "/" + name));
        if (runs.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::sort(runs.begin(), runs.end());
    return runs;
}

} // namespace

TEST(MacHelper, ThePathComesFromTheSettingsAndIsNotWrittenBack)
{
    EXPECT_EQ(CMacHelper::Path(), "/usr/local/bin/pelmohelper");
    GetRegistry().Flush();
    // The default path is returned without being stored, so after a flush the settings file holds
    // no helpertool key.
    EXPECT_EQ(testenv::ReadText(testenv::Home() + "/.Dunvay").find("helpertool"), std::string::npos);
}

TEST(MacHelper, StartsAndStopsTheToolAtTheConfiguredPath)
{
    const std::string home = testenv::Home();
    const std::string records = home + "/records";
    const std::string tool = home + "/helper/pelmohelper";
    fs::create_directories(records);
    fs::create_directories(home + "/helper");
    fs::copy_file(PELMO_TEST_DIR "/settings/recorder.sh", tool);
    ::setenv("PELMO_RECORD_DIR", records.c_str(), 1);
    SetToolPath(tool);

    EXPECT_TRUE(CMacHelper::IsInstalled());
    CMacHelper::Start();
    CMacHelper::Stop();
    const std::string cwd = fs::current_path().string() + "\n";
    // Each record holds the tool's base name, the current folder, then the argument in brackets.
    const std::string start = "pelmohelper\n" + cwd + "[start]\n";
    const std::string stop = "pelmohelper\n" + cwd + "[stop]\n";
    EXPECT_EQ(WaitForRuns(records, 2), (std::vector<std::string>{start, stop}));

    // The records are cleared so that Restart alone must produce a new start and stop pair.
    for (auto& e : fs::directory_iterator(records))
        fs::remove(e.path());
    CMacHelper::Restart();
    EXPECT_EQ(WaitForRuns(records, 2), (std::vector<std::string>{start, stop}));
}

TEST(MacHelper, AMissingToolIsLoggedAndIgnored)
{
    const std::string tool = testenv::Home() + "/nothere/pelmohelper";
    SetToolPath(tool);
    wxLogBuffer buffer;
    // The previous log target is restored before the check, so the global target never outlives
    // the local buffer.
    wxLog* old = wxLog::SetActiveTarget(&buffer);
    EXPECT_FALSE(CMacHelper::IsInstalled());
    CMacHelper::Stop();
    CMacHelper::Start();
    wxString logged = buffer.GetBuffer();
    wxLog::SetActiveTarget(old);
    // Only the missing path is required to appear in the log, and no call may throw.
    EXPECT_NE(logged.Find(wxString::FromUTF8(tool)), wxNOT_FOUND) << logged;
}
