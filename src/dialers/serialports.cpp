#include "dialers/serialports.h"

#include <algorithm>
#include <cctype>

#include <dirent.h>
#include <sys/stat.h>

namespace {

std::string Under(const std::string& root, const std::string& path)
{
    if (root.empty() || root == "/")
        return path;
    return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace

void ListSerialPorts(std::vector<wxString>& list, const std::string& root)
{
    const std::string classDir = Under(root, "/sys/class/tty");
    std::vector<std::string> names = Entries(classDir);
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
        const std::string path = "/dev/ttyp" + std::string(1, "0123456789abcdef"[n]);
        if (Exists(Under(root, path)))
            list.push_back(wxString::FromUTF8(path));
    }
    std::vector<long> numbers;
    for (const auto& name : Entries(Under(root, "/dev/pts"))) {
        if (!name.empty() && name.size() < 10 &&
            std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            numbers.push_back(std::stol(name));
    }
    std::sort(numbers.begin(), numbers.end());
    for (long n : numbers)
        list.push_back(wxString::FromUTF8("/dev/pts/" + std::to_string(n)));
}
