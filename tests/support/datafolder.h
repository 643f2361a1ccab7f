// The application's context for a program of its own that runs the core as
// the application would (the transfer program, the benchmarks): the data
// folder under $HOME and its well-known files, always busy, no window and
// no event handler.
#pragma once

#include <string>

#include "platform/appcontext.h"

namespace testenv {

class DataFolderContext : public AppContext {
public:
    wxString data;
    wxString DataDir() const override { return data; }
    wxString IniFile() const override { return data + "/Pelmo.Ini"; }
    wxString NetIniFile() const override { return data + "/Net.Ini"; }
    wxString AppDir() const override { return data; }
    wxString ResourcesDir() const override { return data; }
    wxString SnapshotFile() const override { return data + "/snapshot.ini"; }
    bool IsBusy() const override { return true; }
    void PostStartTransfer() override {}
    void PostShowWindow() override {}
    bool RunOnMainThread(const wxString&, const wxString&, const wxString&) override { return false; }
    wxEvtHandler* EventSink() const override { return nullptr; }
};

// Names the application as the program does, so that its data folder is the
// one under $HOME the program uses, and installs a context over that folder
// for the rest of the process. Call once the toolkit is initialised.
// Returns the data folder (UTF-8).
std::string InstallDataFolderContext();

} // namespace testenv
