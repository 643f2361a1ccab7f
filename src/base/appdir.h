// Working out the folder that holds the program's executable.
#pragma once

#include <wx/string.h>

// The first rule that applies gives the result:
// 1. the environment variable `variable` (when named and not empty), as it
//    stands;
// 2. the folder part of `argv0` when that is an absolute path;
// 3. with a non-empty `currentDir`: the folder of currentDir/argv0 when
//    that file exists, else currentDir/<appName>.app/Contents/MacOS when
//    that bundle folder exists;
// 4. the folder of the first PATH entry that holds `argv0`;
// 5. the empty text.
wxString FindApplicationDir(const wxString& argv0, const wxString& currentDir, const wxString& variable,
                            const wxString& appName);
