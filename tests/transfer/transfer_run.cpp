// One transfer attempt as the transfer thread runs it (connect, send phase,
// receive phase, logout, connection-log line), with the settings and the
// data folder under $HOME. Prints 70102 on success, 70106 otherwise, and
// exits 0 only on success.
//
//   transfer_run [--die-at STEP]   with --die-at the run kills itself with
//                                  SIGKILL when it reaches that step
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "platform/appcontext.h"
#include "platform/events.h"
#include "settings/registry.h"
#include "transfer/mailpro.h"
#include "transfer/mailregular.h"

namespace {

class RunContext : public AppContext {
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

std::string g_dieAt;

void StepHook(const char* step)
{
    if (g_dieAt == step)
        ::kill(::getpid(), SIGKILL);
}

bool RunAttempt()
{
    CRegistry& settings = GetRegistry();
    std::unique_ptr<CMail> mail;
    if (settings.CopyOf(settings.blockrestart))
        mail = std::make_unique<CMailPro>(nullptr, true);
    else
        mail = std::make_unique<CMailRegular>(nullptr, true);
    bool ok = false;
    try {
        mail->Log("Attempt 1 of 1");
        mail->Log(wxString::Format("Opening connection to %s", settings.CopyOf(settings.m_GatewayInfo.gateway)));
        mail->Connect();
        mail->SendPhase();
        mail->ReceivePhase();
        try {
            mail->Logout();
        } catch (const CBlockingSocketException& e) {
            // Everything moved already; a lost goodbye fails nothing.
            mail->Log("No reply to \"BYE\": " + e.MessageText());
        }
        mail->Log("Mail transaction complete");
        ok = !mail->UploadFailed();
    } catch (const CBlockingSocketException& e) {
        mail->Log(e.MessageText());
    } catch (const LoginRefused&) {
    } catch (...) {
        mail->Log("Unknown exception");
    }
    mail->Log("Finished.");
    mail->LogConnection();
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--die-at") == 0)
            g_dieAt = argv[i + 1];
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    wxTheApp->SetAppName("Dunvay");
    wxTheApp->SetVendorName("Orbitane");
    wxLog::SetActiveTarget(new wxLogStderr());
    static RunContext context;
    context.data = wxStandardPaths::Get().GetUserLocalDataDir() + ".d";
    SetAppContext(&context);
    if (!g_dieAt.empty())
        SetTransferStepHook(StepHook);

    const bool ok = RunAttempt();
    std::printf("%d\n", ok ? MAIL_RESULT_OK : MAIL_RESULT_FAILED);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
