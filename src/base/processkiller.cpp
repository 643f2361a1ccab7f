/*
 * Runs killall on the name, ignores its result and always returns true.
 */
#include "base/processkiller.h"

#include "base/fileutil.h"
#include "platform/process.h"

bool CProcessKiller::KillAll(const wxString& name)
{
    proc::SpawnAndWait({"/usr/bin/killall", "-TERM", "--", fileutil::ToUtf8(name)});
    return true;
}
