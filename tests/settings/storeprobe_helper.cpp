// Loads and saves every kind of store the program keeps whole, as a start
// and a transfer of the program do, under $HOME: the settings file, the
// mail-server configuration with its users and passwords files, the
// sub-account store and the transfer's refusal record. Tests run it as a
// user that cannot read some of these files. What it is told goes to
// standard error, as for any program without a window.
//
// Usage: storeprobe_helper            the stores
//        storeprobe_helper servers    starts the local mail servers as the
//                                     program does and prints the text of
//                                     its start-up box (empty when they run)
//        storeprobe_helper export|import <file>
//                                     a settings snapshot to or from <file>,
//                                     as the window's menu makes it
//        storeprobe_helper toserver   the snapshot mailed to the robot, as
//                                     the menu or a received request makes it
//        storeprobe_helper fromserver the request for the snapshot the robot
//                                     holds, as the menu makes it
//        storeprobe_helper password   prints what the box says when a
//                                     password request does not start
//        storeprobe_helper settingsok a setting saved as the Settings sheet's
//                                     OK saves it; prints the text of the box
//                                     that says it was not saved (empty when
//                                     it was)
#include <cstdio>
#include <cstring>
#include <wx/init.h>
#include <wx/log.h>

#include "app/core/mailservers.h"
#include "app/core/transfercontrol.h"
#include "dialogs/settings/settingssheet_core.h"
#include "mailrobot/mailbot.h"
#include "mailservice/subaccounts.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "support/datafolder.h"
#include "transfer/refused.h"

int main(int argc, char** argv)
{
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    wxLog::SetActiveTarget(new wxLogStderr());
    const std::string data = testenv::InstallDataFolderContext();
    if (argc > 1 && std::strcmp(argv[1], "settingsok") == 0) {
        CRegistry& reg = GetRegistry();
        reg.m_GatewayInfo.username = "probe";
        reg.SaveGateway();
        wxLog::FlushActive();
        std::puts(NotSavedMessage(reg).utf8_str());
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "toserver") == 0) {
        CMailBot().SnapshotToServer();
        wxLog::FlushActive();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "password") == 0) {
        std::puts(CTransferControl::WhyPasswordRequestNotStarted().utf8_str());
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "fromserver") == 0) {
        CMailBot().RequestRestore();
        wxLog::FlushActive();
        return 0;
    }
    if (argc > 2 && (std::strcmp(argv[1], "export") == 0 || std::strcmp(argv[1], "import") == 0)) {
        const wxString file = wxString::FromUTF8(argv[2]);
        if (std::strcmp(argv[1], "export") == 0)
            CMailBot().DoExport(file);
        else
            CMailBot().DoImport(file);
        wxLog::FlushActive();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "servers") == 0) {
        CMailServers servers(wxString::FromUTF8(data + "/Pelmo.Ini"));
        const wxString box = servers.Start();
        servers.Stop();
        wxLog::FlushActive();
        std::puts(box.utf8_str());
        return 0;
    }
    {
        CRegistry& reg = GetRegistry();
        reg.m_GatewayInfo.username = "probe";
        reg.SaveGateway();
    }
    {
        CInit ini;
        ini.SetDomain("probe.example");
        ini.AddUser("probe", "secret");
    }
    {
        CSubAccounts store;
        store.Load();
        store.Add("probe", "crew", "secret");
        store.Save();
    }
    CRefusedContent(wxString::FromUTF8(data + "/tmp")).Note(refusal::ByIndex("probe", {"1 probe.mail 10"}));
    wxLog::FlushActive();
    std::puts("done");
    return 0;
}
