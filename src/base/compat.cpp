/*
 * Holds the socket, path and number helpers of compat.h, built on the POSIX calls. SplitPath
 * splits at the last '/' and then at the last '.' of the file part, so "/a/b.tar.gz" gives folder
 * "/a", name "b.tar" and extension "gz".
 */
#include "base/compat.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

int SocketCleanup() { return 0; }

int SocketLastError() { return errno; }

int CloseSocket(int fd) { return ::close(fd); }

void SplitPath(const std::string& path, std::string* volume, std::string* folder, std::string* name,
               std::string* extension)
{
    if (volume)
        volume->clear();
    const size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // A run of slashes before the name is dropped, so "a//b" gives the folder "a".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    // A file right under the root keeps "/" as its folder, not "".
    if (slash == 0)
        dir.assign(1, '/'); // not = "/": GCC 12 warns there wrongly (-Wrestrict)
    const size_t dot = file.find_last_of('.');
    std::string base = file, ext;
    // A leading dot starts no extension, so ".profile" is all name.
    if (dot != std::string::npos && dot != 0) {
        base = file.substr(0, dot);
        ext = file.substr(dot + 1);
    }
    if (folder)
        *folder = dir;
    if (name)
        *name = base;
    if (extension)
        *extension = ext;
}

char* IntToString(int value, char* buffer)
{
    std::sprintf(buffer, "%d", value);
    return buffer;
}

void ReverseString(char* first, char* last)
{
    // Stops when the two ends meet or cross, or when either pointer is null.
    while (first && last && first < last) {
        char c = *first;
        *first++ = *last;
        *last-- = c;
    }
}
