// pppd's stand-in (tests/platform/pppdstandin_helper.cpp) installed as the
// program a test names pppd: a link at "<home>/bin/pppd" to the stand-in
// built with the tests, so that a process of it runs that very program, as
// a pppd runs its own. It keeps its records in "<home>/records" and plays
// the script there.
#pragma once

#include <filesystem>
#include <string>

namespace testenv {

inline const std::string kPppdStandIn = PELMO_BINARY_DIR "/tests/pppdstandin_helper";

// Installs the stand-in as "<home>/bin/pppd" and returns that path.
inline std::string InstallPppdStandIn(const std::string& home)
{
    const std::string program = home + "/bin/pppd";
    std::filesystem::create_directories(home + "/bin");
    std::filesystem::create_directories(home + "/records");
    std::filesystem::remove(program);
    std::filesystem::create_symlink(kPppdStandIn, program);
    return program;
}

} // namespace testenv
