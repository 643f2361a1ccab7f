// The serial-port and pseudo-terminal lists over a fake file-system tree.
#include <filesystem>

#include <gtest/gtest.h>

#include "dialers/serialports.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

// Turns the wxString list into std::string values, so EXPECT_EQ can compare them and print them
// when a check fails.
std::vector<std::string> Strings(const std::vector<wxString>& list)
{
    std::vector<std::string> out;
    for (auto& s : list)
        out.push_back(s.ToStdString());
    return out;
}

// Rebuilds the tree from scratch under the data folder, writing each path as an empty file. With
// no files the root does not exist at all, so the empty case also covers a missing tree.
std::string Tree(const std::string& name, const std::vector<std::string>& files)
{
    const std::string root = testenv::DataDir() + "/" + name;
    fs::remove_all(root);
    for (const auto& f : files)
        testenv::WriteText(root + f, "");
    return root;
}

// Only entries with a device subfolder count, so tty1 with just uevent is left out. The names come
// sorted and are appended: "kept" stays, and a second call adds the same three again, giving 7.
TEST(SerialPorts, RealPortsOnlySortedAndAppended)
{
    const std::string root = Tree("sys1",
                                  {"/sys/class/tty/ttyUSB1/device/x", "/sys/class/tty/ttyS0/device/x",
                                   "/sys/class/tty/tty1/uevent", "/sys/class/tty/ttyACM0/device/x"});
    std::vector<wxString> list = {"kept"};
    ListSerialPorts(list, root);
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"kept", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB1"}));
    ListSerialPorts(list, root);
    EXPECT_EQ(list.size(), 7u);

    std::vector<wxString> none;
    ListSerialPorts(none, Tree("sys2", {}));
    EXPECT_TRUE(none.empty());
}

// Unlike the serial list, this call replaces the list, so "stale" goes. The ttyp names come sorted
// first, then the pts numbers in numeric order (2 before 10), and ptmx is skipped.
TEST(SerialPorts, PseudoTerminals)
{
    const std::string root =
        Tree("pts", {"/dev/ttyp1", "/dev/ttyp0", "/dev/ttypf", "/dev/pts/10", "/dev/pts/2", "/dev/pts/ptmx"});
    std::vector<wxString> list = {"stale"};
    ListPseudoTerminals(list, root);
    EXPECT_EQ(Strings(list),
              (std::vector<std::string>{"/dev/ttyp0", "/dev/ttyp1", "/dev/ttypf", "/dev/pts/2", "/dev/pts/10"}));
    ListPseudoTerminals(list, Tree("empty", {}));
    EXPECT_TRUE(list.empty());
}

} // namespace
