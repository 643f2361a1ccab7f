/*
 * Carries the E-Mail page between CEmailPageCore and the Mail group of the registry. Load copies
 * stored values in under the settings lock, Check vets the two server ports, and Save writes them
 * back. Save also passes the ports to the init file and the mail programs, and restarts the local
 * servers when a port or log switch changed. Save does not call Check itself.
 */
#include "dialogs/settings/emailpage_core.h"

#include <utility>

#include "dialogs/settings/settingssheet_core.h"
#include "dialogs/settings/storedfields.h"
#include "net/controlport.h"
#include "platform/appcontext.h"
#include "settings/gatewayaccount.h"
#include "settings/init.h"
#include "settings/registry.h"

namespace {
// Client index -> Mail/toolbarmailapp.
const int kToolbarApp[4] = {2, 3, 0, 1};
} // namespace

// An index outside 0..3 falls back to the first entry: -1 and 4 both give 2, while 1 gives 3.
int CEmailPageCore::ToolbarAppOf(int clientIndex)
{
    return clientIndex >= 0 && clientIndex < 4 ? kToolbarApp[clientIndex] : kToolbarApp[0];
}

// A linear search for the inverse of the table; a value it lacks, such as 7, loads as client index
// 0.
int CEmailPageCore::ClientIndexOf(int toolbarApp)
{
    for (int i = 0; i < 4; ++i)
        if (kToolbarApp[i] == toolbarApp)
            return i;
    return 0;
}

namespace {

// The launch choice, the client and "send only" are stored otherwise than
// shown.
template <class Pair> void Fields(CEmailPageCore& page, CRegistry& reg, Pair pair)
{
    // pair is LoadField or SaveField, so this single list drives both directions: a field added
    // here is loaded and saved alike.
    pair(page.programPath, reg.mailapp);
    pair(page.popLog, reg.poplog);
    pair(page.smtpLog, reg.smtplog);
    pair(page.concurrent, reg.concurrency);
    pair(page.hideWhenDone, reg.hidewhendone);
    pair(page.pop3Port, reg.pop3port);
    pair(page.smtpPort, reg.smtpport);
    pair(page.transparent, reg.transread);
    pair(page.silent, reg.transsilent);
}

} // namespace

void CEmailPageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    Fields(*this, reg, LoadField);
    // Any nonzero stored type shows as "Run"; the client shown comes from toolbarmailapp, not from
    // this value.
    runChoice = reg.runapptype == 0 ? 0 : 1;
    clientIndex = ClientIndexOf(reg.toolbarmailapp);
    // The page shows the inverse of the stored switch.
    sendOnlyWhenChecking = !reg.transwrite;
}

wxString CEmailPageCore::Check() const
{
    // A server restarted on port 0, or both on one port, serves nobody, and
    // the mail programs would be pointed at it.
    if (wxString refusal = NumberRefusal(pop3Port.text, "The POP3 port", 1, 65535); !refusal.empty())
        return refusal;
    if (wxString refusal = NumberRefusal(smtpPort.text, "The SMTP port", 1, 65535); !refusal.empty())
        return refusal;
    // This program's own control port is taken before the servers start.
    for (const auto& [name, port] : {std::pair{"POP3", &pop3Port}, std::pair{"SMTP", &smtpPort}})
        if (port->Value() == controlport::kPort)
            return wxString::Format("The %s port cannot be %d: it is the control port of this program.", name,
                                    controlport::kPort);
    if (pop3Port.Value() == smtpPort.Value())
        return "The POP3 and SMTP ports must differ.";
    return {};
}

bool CEmailPageCore::Save()
{
    CRegistry& reg = GetRegistry();
    bool restart;
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        // Taken before SaveField overwrites the registry, so it compares the new values with the
        // stored old ones.
        restart = pop3Port.Value() != reg.pop3port || smtpPort.Value() != reg.smtpport || popLog != reg.poplog ||
            smtpLog != reg.smtplog;
        Fields(*this, reg, SaveField);
        // 0 for "Don't Run", else the client index plus one: client 2 stores 3, which Load turns
        // back into just "Run".
        reg.runapptype = runChoice == 0 ? 0 : clientIndex + 1;
        reg.transwrite = !sendOnlyWhenChecking;
        reg.toolbarmailapp = ToolbarAppOf(clientIndex);
        reg.SaveMail();
    }
    {
        // The init file is written outside the settings lock, in its own scope.
        CInit init;
        init.SetPop3Port(pop3Port.Value());
        init.SetSmtpPort(smtpPort.Value());
    }
    // Runs on every save, even when the ports did not change.
    SetMailClientPorts(pop3Port.Value(), smtpPort.Value());
    // Only a port or log switch change restarts the servers; the result tells the caller whether
    // they were restarted.
    if (restart)
        GetAppContext().RestartServers();
    return restart;
}
