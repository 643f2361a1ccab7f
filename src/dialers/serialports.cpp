/*
 * Finds device paths under a given file-system root by listing folders and testing entries with
 * lstat, so a test tree can be searched like the real one. ListSerialPorts walks the tty class
 * folder; ListPseudoTerminals checks sixteen fixed ttyp names, then the numeric pts entries.
 */
#include "dialers/serialports.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace {

// Prefixes a path that starts with "/" with the root, dropping one trailing slash of the root:
// root "/tmp/fake/" and "/dev/pts" give "/tmp/fake/dev/pts". An empty root or "/" leaves the path
// unchanged.
std::string Under(const std::string& root, const std::string& path)
{
    if (root.empty() || root == "/")
        return path;
    return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // lstat tests the entry itself and does not follow a link, so a dangling symbolic link still
    // counts as present.
    return ::lstat(path.c_str(), &st) == 0;
}

// The names in a folder; none when it cannot be read. The listing closes
// its folder on every way out.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable folder sets ec and ends the loop with the names gathered so far;
    // nothing is thrown.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

} // namespace

void ListSerialPorts(std::vector<wxString>& list, const std::string& root)
{
    const std::string classDir = Under(root, "/sys/class/tty");
    std::vector<std::string> names = Entries(classDir);
    // Byte order of the names, so "ttyS10" comes before "ttyS2".
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (Exists(classDir + "/" + name + "/device"))
            list.push_back(wxString::FromUTF8("/dev/" + name));
    }
}

void ListPseudoTerminals(std::vector<wxString>& list, const std::string& root)
{
    list.clear();
    for (int n = 0; n < 16; ++n) {
        // n picks one hex digit, giving "/dev/ttyp0" to "/dev/ttypf"; the existence check uses the
        // rooted path, but the plain device path is listed.
        const std::string path = "/dev/ttyp" + std::string(1, "0123456789abcdef"[n]);
        if (Exists(Under(root, path)))
            list.push_back(wxString::FromUTF8(path));
    }
    std::vector<long> numbers;
    for (const auto& name : Entries(Under(root, "/dev/pts"))) {
        // Only all-digit names of at most nine characters are taken, so stol stays within a long
        // and names such as "ptmx" are skipped.
        if (!name.empty() && name.size() < 10 &&
            std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            numbers.push_back(std::stol(name));
    }
    // Numeric order: "/dev/pts/2" before "/dev/pts/10".
    std::sort(numbers.begin(), numbers.end());
    for (long n : numbers)
        list.push_back(wxString::FromUTF8("/dev/pts/" + std::to_string(n)));
}
