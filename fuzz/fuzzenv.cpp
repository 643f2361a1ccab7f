/*
 * Builds the single per-process environment that each fuzz target calls Init for: a temporary HOME
 * with a data folder and its tmp subfolder, a base settings file, an application context whose
 * paths point into that folder, and a launcher whose methods all return false. The context and
 * launcher are function statics registered globally, so they outlive every target call. The
 * helpers for scratch folders, raw file writes and clearing the data folder rely on g_home and
 * g_data, which stay empty until Init has run.
 */
#include "fuzzenv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <wx/init.h>
#include <wx/log.h>

#include "platform/appcontext.h"
#include "platform/launcher.h"

namespace fuzzenv {

namespace {

namespace fs = std::filesystem;

std::string g_home, g_data;

class Context : public AppContext {
public:
    wxString DataDir() const override { return wxString::FromUTF8(g_data); }
    wxString IniFile() const override { return wxString::FromUTF8(g_data + "/Pelmo.Ini"); }
    wxString NetIniFile() const override { return wxString::FromUTF8(g_data + "/Net.Ini"); }
    // The decoding program, where the build puts it beside the program.
    wxString AppDir() const override { return wxString::FromUTF8(PELMO_BINARY_DIR "/bin"); }
    wxString ResourcesDir() const override { return wxString::FromUTF8(std::string(PELMO_SOURCE_DIR) + "/resources"); }
    wxString SnapshotFile() const override { return wxString::FromUTF8(g_data + "/snapshot.ini"); }
    bool IsBusy() const override { return false; }
    void PostStartTransfer() override {}
    void PostShowWindow() override {}
    bool RunOnMainThread(const wxString&, const wxString&, const wxString&) override { return false; }
    wxEvtHandler* EventSink() const override { return nullptr; }
};

class NoLauncher : public Launcher {
public:
    bool OpenUrl(const wxString&) override { return false; }
    bool OpenDocument(const wxString&) override { return false; }
    bool StartProgram(const std::vector<wxString>&, const wxString&) override { return false; }
};

} // namespace

void Init()
{
    // The flag makes repeat calls nearly free, since the fuzzer runs the target many times in one
    // process.
    static bool done = false;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/pelmo-fuzz-XXXXXX";
    // Any failure during setup aborts, since no target can run without the folder.
    if (!::mkdtemp(tmpl))
        std::abort();
    g_home = tmpl;
    g_data = g_home + "/data";
    fs::create_directories(g_data + "/tmp");
    ::setenv("HOME", g_home.c_str(), 1);
    // The whole temporary HOME is removed at normal process exit; the error code is ignored so
    // cleanup never throws.
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_home, ec);
    });
    static wxInitializer init;
    if (!init.IsOk())
        std::abort();
    wxLog::EnableLogging(false);
    static Context context;
    SetAppContext(&context);
    static NoLauncher launcher;
    SetLauncher(&launcher);
    std::ofstream(g_data + "/Pelmo.Ini") << "[All]\nUsers=users.ini\n[POP3]\nPasswords=passwords.ini\n";
}

const std::string& DataDir() { return g_data; }

std::string FreshFolder(const std::string& name)
{
    const std::string folder = g_home + "/" + name;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    return folder;
}

std::string WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

void CleanDataDir()
{
    std::error_code ec;
    for (fs::directory_iterator it(g_data, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The settings file and tmp folder are kept because only Init creates them; tmp is emptied
        // by the next loop instead.
        if (name == "Pelmo.Ini" || name == "tmp")
            continue;
        std::error_code rec;
        fs::remove_all(it->path(), rec);
    }
    for (fs::directory_iterator it(g_data + "/tmp", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code rec;
        fs::remove_all(it->path(), rec);
    }
}

} // namespace fuzzenv
