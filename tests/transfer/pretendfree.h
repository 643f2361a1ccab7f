// A free-space figure for the transfer's disk checks: while the object
// lives, the disk seems to have `free` bytes free when it is made, less
// whatever the files under `root` grow by since (each file counted once,
// however many names it has). The real disk is never filled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>

#include "transfer/diskroom.h"
#include "transfer/transferlimits.h"

namespace roomtest {

inline int64_t UsedUnder(const std::string& root)
{
    namespace fs = std::filesystem;
    int64_t used = 0;
    std::set<std::pair<dev_t, ino_t>> seen;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && seen.insert({st.st_dev, st.st_ino}).second)
            used += static_cast<int64_t>(st.st_size);
    }
    return used;
}

class PretendFree {
public:
    PretendFree(std::string root, int64_t free)
    {
        Root() = std::move(root);
        Base() = free + UsedUnder(Root());
        diskroom::SetFreeProbe([](const std::string&) { return Base() - UsedUnder(Root()); });
    }
    ~PretendFree() { diskroom::SetFreeProbe(nullptr); }
    PretendFree(const PretendFree&) = delete;
    PretendFree& operator=(const PretendFree&) = delete;

private:
    static std::string& Root()
    {
        static std::string root;
        return root;
    }
    static int64_t& Base()
    {
        static int64_t base = 0;
        return base;
    }
};

} // namespace roomtest
