/*
 * Has killall send TERM to processes of the given name, and waits for killall to end.
 */
#include "settings/processkiller.h"

#include "platform/fileutil.h"
#include "platform/process.h"

bool CProcessKiller::KillAll(const wxString& name)
{
    proc::SpawnAndWait({"/usr/bin/killall", "-TERM", "--", fileutil::ToUtf8(name)});
    return true;
}
