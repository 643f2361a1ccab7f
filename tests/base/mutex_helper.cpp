// Holds a CMutex for the lock tests, in a process of its own.
// Usage: mutex_helper <lock name> <folder> [<folder of the lock file>]
// Takes the lock (waiting as long as needed), creates <folder>/locked, waits
// for <folder>/release, gives the lock back, creates <folder>/unlocked, then
// waits for <folder>/quit and exits.
#include <chrono>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <wx/init.h>

#include "base/mutex.h"

namespace {

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

bool WaitFor(const std::string& path)
{
    struct stat st {};
    for (int i = 0; i < 12000; ++i) { // at most a minute
        if (::stat(path.c_str(), &st) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    wxInitializer init;
    const std::string dir = argv[2];
    CMutex lock(false, wxString::FromUTF8(argv[1]), argc == 4 ? wxString::FromUTF8(argv[3]) : wxString("/tmp"));
    if (!lock.Lock(0))
        return 3;
    Touch(dir + "/locked");
    if (!WaitFor(dir + "/release"))
        return 4;
    if (!lock.Unlock())
        return 5;
    Touch(dir + "/unlocked");
    return WaitFor(dir + "/quit") ? 0 : 6;
}
