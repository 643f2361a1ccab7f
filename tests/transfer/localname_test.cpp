// The local names that received messages get in both generations of the
// transfer: safe, short enough, keeping the extension, unique, in linear
// time.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "base/fileutil.h"
#include "support/exfatmount.h"
#include "support/testenv.h"
#include "transfer/localname.h"
#include "transfer/transferlimits.h"

namespace {

using localname::LocalName;
using localname::NamePicker;
using transferlimits::kMaxLocalNameBytes;

std::string Times(size_t n, const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(LocalNames, SafeShortAndKeepingTheExtension)
{
    const std::string e = "\xc3\xa9"; // two bytes in UTF-8
    struct Case {
        std::string listed;
        long variant;
        std::string local;
    };
    // A shortened name ends in "~" and the first 8 hex digits of the MD5 of
    // the listed bytes (as md5sum gives them).
    const std::vector<Case> cases = {
        {"plain.txt", 0, "plain.txt"},
        {"m1", 2, "m1-2"},
        {"plain.txt", 3, "plain-3.txt"},
        {"../../etc/passwd", 0, "passwd"},
        {"../x", 0, "x"},
        {".hidden", 0, "hidden"},
        {"..", 0, "mail"},
        {"", 1, "mail-1"},
        // Not UTF-8: read as Latin-1.
        {"caf\xe9.txt", 0, "caf" + e + ".txt"},
        {std::string(192, 'a'), 0, std::string(192, 'a')},
        {std::string(kMaxLocalNameBytes, 'a'), 0, std::string(kMaxLocalNameBytes, 'a')},
        // The variant too makes a name too long.
        {std::string(kMaxLocalNameBytes, 'a'), 1, std::string(189, 'a') + "~887f30b4-1"},
        {std::string(256, 'a'), 0, std::string(191, 'a') + "~81109eec"},
        {std::string(300, 'a') + ".pdf", 0, std::string(187, 'a') + "~5f3ffb0d.pdf"},
        {std::string(242, 'n') + ".eml", 3, std::string(185, 'n') + "~f798f5c6-3.eml"},
        // An "extension" too long to be one is cut like the rest.
        {std::string(300, 'a') + "." + std::string(40, 'b'), 0, std::string(191, 'a') + "~a2330e37"},
        // Cut before a two-byte character, never inside it.
        {Times(150, e) + ".txt", 0, Times(93, e) + "~a522a4e0.txt"},
        {"x" + Times(150, e) + ".txt", 0, "x" + Times(93, e) + "~efc71913.txt"},
        {std::string(300, '\xe9'), 0, Times(95, e) + "~a0e65cce"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed + " " + std::to_string(c.variant));
        const std::string local = LocalName(c.listed, c.variant);
        EXPECT_EQ(local, c.local);
        EXPECT_LE(local.size(), kMaxLocalNameBytes);
        EXPECT_TRUE(fileutil::IsSafeBaseName(local));
        EXPECT_FALSE(wxString::FromUTF8(local.data(), local.size()).empty()) << "not valid UTF-8";
    }
}

// The name given where a disk refused the local one: every character
// exFAT refuses replaced, at most kMaxDiskNameBytes; a name such a disk
// takes stays as it is.
TEST(LocalNames, ANameADiskRefusedBecomesOneEveryDiskTakes)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a:b?", "a_b_"},
        {"q\"u*o<t>e|s.txt", "q_u_o_t_e_s.txt"},
        {"plain.txt", "plain.txt"},
        {std::string(150, 'a') + ".pdf", std::string(87, 'a') + "~" + "c3c4f0a9" + ".pdf"},
    };
    for (const auto& [name, disk] : cases) {
        SCOPED_TRACE(name);
        const std::string given = localname::DiskName(name);
        EXPECT_EQ(given.substr(0, given.find('~')), disk.substr(0, disk.find('~')));
        EXPECT_EQ(given.size(), disk.size());
        EXPECT_LE(given.size(), localname::kMaxDiskNameBytes);
        EXPECT_EQ(given.find_first_of("\"*:<>?\\|"), std::string::npos);
        EXPECT_TRUE(fileutil::IsSafeBaseName(given));
        EXPECT_EQ(localname::DiskName(given), given);
    }
}

TEST(LocalNames, LongNamesThatStartAlikeStayApart)
{
    const std::string start(250, 'l');
    const std::string one = LocalName(start + "1.eml"), two = LocalName(start + "2.eml");
    EXPECT_NE(one, two);
    EXPECT_EQ(one.substr(0, 150), two.substr(0, 150));
    EXPECT_TRUE(one.ends_with(".eml") && two.ends_with(".eml"));
}

TEST(LocalNames, UniqueAmongTheBatchAndBesideWhatIsTaken)
{
    NamePicker picker([](const std::string& name) { return name == "b" || name == "a-2" || name == "r-1.txt"; });
    const std::string longName = std::string(300, 'a') + ".pdf";
    const std::vector<std::string> listed = {"a",  "a", "a-1",   "a",     "b",      "",
                                             "..", "a", "r.txt", "r.txt", longName, longName};
    std::vector<std::string> got;
    for (const std::string& name : listed)
        got.push_back(picker.Pick(name));
    const std::vector<std::string> expected = {"a",
                                               "a-1",
                                               "a-1-1",
                                               "a-3",
                                               "b-1",
                                               "mail",
                                               "mail-1",
                                               "a-4",
                                               "r.txt",
                                               "r-2.txt",
                                               std::string(187, 'a') + "~5f3ffb0d.pdf",
                                               std::string(185, 'a') + "~5f3ffb0d-1.pdf"};
    EXPECT_EQ(got, expected);
}

TEST(LocalNames, ManyEqualNamesStayDistinct)
{
    NamePicker picker;
    std::set<std::string> seen;
    for (int i = 0; i < 20000; ++i)
        seen.insert(picker.Pick("a"));
    EXPECT_EQ(seen.size(), 20000u);
    EXPECT_TRUE(seen.count("a-19999"));
}

} // namespace

// Received into a folder on exFAT (a data folder on a stick): a name the
// disk refuses is given as DiskName gives it, and said; one it takes, and
// any name on a disk that takes every name, keeps the local name's rule.
TEST(LocalNames, ANameTheFolderDiskRefusesIsPickedAsOneItTakes)
{
    const std::string stick = testenv::Home() + "/stick";
    testenv::ExfatMount mount(stick);
    if (!mount.Mounted())
        GTEST_SKIP() << "no exFAT file system can be mounted here: " << mount.Why();
    const std::string plain = testenv::Home() + "/plain";
    std::filesystem::create_directories(plain);
    struct Case {
        std::string folder, listed, picked;
        bool refused;
    };
    const std::vector<Case> cases = {
        {stick, "a:b?", "a_b_", true},       {stick, "a:b?", "a_b_-1", true}, {stick, "a_b_", "a_b_-2", false},
        {stick, "plain.txt", "plain.txt", false}, {plain, "a:b?", "a:b?", false},
    };
    NamePicker onStick(nullptr, stick), onPlain(nullptr, plain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " " + c.listed);
        NamePicker& names = c.folder == stick ? onStick : onPlain;
        EXPECT_EQ(names.Pick(c.listed), c.picked);
        EXPECT_EQ(names.RefusedByDisk(), c.refused);
    }
    // Nothing is left of the trials.
    EXPECT_TRUE(std::filesystem::is_empty(stick));
    EXPECT_TRUE(std::filesystem::is_empty(plain));
}
