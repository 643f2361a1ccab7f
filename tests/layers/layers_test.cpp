// The folders of src/ are layers: a file includes only from its own folder
// and the folders above it in this order (ARCHITECTURE.md, "Targets and
// folders"). The test reads every include of src/ and fails on one that
// goes the other way, and on a folder that has no place in the order. It
// also keeps the window sources (those src/gui_sources.cmake lists) apart: a
// file outside that list includes no header of a file in it.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

// Top to bottom; the three dialog folders are one layer.
const std::map<std::string, int>& Ranks()
{
    static const std::map<std::string, int> ranks = {
        {"platform", 0}, {"base", 1},        {"net", 2},     {"settings", 3}, {"mailservice", 4}, {"mailrobot", 5},
        {"transfer", 6}, {"integration", 7}, {"dialers", 8}, {"gui", 9},      {"dialogs", 10},    {"app", 11},
    };
    return ranks;
}

bool IsSource(const fs::path& p)
{
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc";
}

// Calls `visit` with the path below `src` of every source file there.
template <class Visit> void ForEachSource(const fs::path& src, Visit visit)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && IsSource(it->path()))
            visit(fs::relative(it->path(), src), it->path());
}

// The quoted includes of a file, in order.
std::vector<std::string> QuotedIncludes(const fs::path& file)
{
    static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, include))
            out.push_back(m[1].str());
    return out;
}

// "file includes target" for every include against the layers under
// root/src, and "folder: not a layer" for a folder outside the order.
std::vector<std::string> LayerViolations(const fs::path& root)
{
    std::vector<std::string> out;
    ForEachSource(root / "src", [&](const fs::path& rel, const fs::path& file) {
        if (rel.begin() == rel.end() || std::next(rel.begin()) == rel.end())
            return; // a file directly in src/
        const std::string layer = rel.begin()->string();
        const auto own = Ranks().find(layer);
        if (own == Ranks().end()) {
            out.push_back(rel.string() + ": " + layer + " is not a layer");
            return;
        }
        for (const std::string& target : QuotedIncludes(file)) {
            const size_t slash = target.find('/');
            if (slash == std::string::npos)
                continue; // beside the file
            const auto other = Ranks().find(target.substr(0, slash));
            if (other == Ranks().end())
                continue; // not a folder of src/
            if (other->second > own->second)
                out.push_back(rel.string() + " includes " + target);
        }
    });
    return out;
}

// Path below src/ without its extension: "gui/passworddlg".
std::string Stem(const fs::path& rel) { return (rel.parent_path() / rel.stem()).generic_string(); }

// "file includes target" for every include, by a file outside the window
// sources of root/src/gui_sources.cmake, of a header of a window source.
std::vector<std::string> WindowHeaderViolations(const fs::path& root)
{
    std::vector<std::string> out;
    const fs::path src = root / "src";
    std::set<std::string> windows; // stems of the listed sources
    {
        std::ifstream list(src / "gui_sources.cmake");
        const std::regex listed(R"(^\s*src/(\S+)\.cpp\s*$)");
        std::string line;
        std::smatch m;
        while (std::getline(list, line))
            if (std::regex_search(line, m, listed))
                windows.insert(m[1].str());
    }
    ForEachSource(src, [&](const fs::path& rel, const fs::path& file) {
        if (windows.count(Stem(rel)))
            return; // a window source or its header
        for (const std::string& target : QuotedIncludes(file))
            if (windows.count(Stem(fs::path(target))))
                out.push_back(rel.generic_string() + " includes " + target);
    });
    return out;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

} // namespace

// One file of a fixture tree and what the check must say of it.
struct FixtureFile {
    const char* file;
    const char* text;
    const char* finding; // "" when the file is in order
};

// Writes the files under `root` and checks that `check` finds exactly the
// findings the rows name.
template <typename Check>
void ExpectFindings(const std::string& root, const std::vector<FixtureFile>& rows, Check check)
{
    std::vector<std::string> want;
    for (const FixtureFile& r : rows) {
        testenv::WriteText(root + "/" + r.file, r.text);
        if (*r.finding)
            want.push_back(r.finding);
    }
    std::vector<std::string> got = check(root);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Joined(got), Joined(want));
}

TEST(Layers, EveryIncludeOfTheSourcesGoesUpward)
{
    ASSERT_TRUE(fs::is_directory(fs::path(PELMO_SOURCE_DIR) / "src"));
    const std::vector<std::string> bad = LayerViolations(PELMO_SOURCE_DIR);
    EXPECT_TRUE(bad.empty()) << Joined(bad);
}

// The checker itself, on a small tree of its own.
TEST(Layers, TheCheckFindsIncludesAgainstTheOrder)
{
    const std::string root = testenv::Home() + "/tree";
    const std::vector<FixtureFile> rows = {
        {"src/platform/tool.cpp", "#include \"settings/registry.h\"\n",
         "platform/tool.cpp includes settings/registry.h"},
        {"src/base/a.h", "  #  include \"net/sockets.h\"  // indented\n", "base/a.h includes net/sockets.h"},
        {"src/app/core/logic.cpp", "#include \"gui/frame.h\"\n#include \"settings/init.h\"\n", ""},
        {"src/dialogs/mail/view.cpp", "#include \"dialogs/settings/page.h\"\n", ""},
        {"src/net/x.cpp", "#include \"x.h\"\n#include <settings/registry.h>\n#include \"tinyxml/t.h\"\n", ""},
        {"src/widgets/w.cpp", "#include \"base/md5.h\"\n", "widgets/w.cpp: widgets is not a layer"},
        {"src/mailservice/notes.txt", "#include \"app/main.h\"\n", ""},
    };
    ExpectFindings(root, rows, [](const std::string& r) { return LayerViolations(r); });
}

TEST(Layers, NoFileOutsideTheWindowSourcesIncludesTheirHeaders)
{
    ASSERT_TRUE(fs::is_regular_file(fs::path(PELMO_SOURCE_DIR) / "src" / "gui_sources.cmake"));
    const std::vector<std::string> bad = WindowHeaderViolations(PELMO_SOURCE_DIR);
    EXPECT_TRUE(bad.empty()) << Joined(bad);
}

// The window-source check on a small tree of its own.
TEST(Layers, TheCheckFindsWindowHeadersIncludedOutsideTheWindowSources)
{
    const std::string root = testenv::Home() + "/windowtree";
    testenv::WriteText(root + "/src/gui_sources.cmake",
                       "set(PELMO_GUI_SOURCES\n"
                       "  src/gui/frame.cpp\n"
                       "  src/mailrobot/picture.cpp\n"
                       ")\n"
                       "set(PELMO_MAIN_SOURCES\n"
                       "  src/app/main.cpp\n"
                       ")\n");
    const std::vector<FixtureFile> rows = {
        {"src/gui/frame.h", "#include \"gui/frame_core.h\"\n", ""},
        {"src/gui/frame.cpp", "#include \"gui/frame.h\"\n#include \"mailrobot/picture.h\"\n", ""},
        {"src/app/main.cpp", "#include \"gui/frame.h\"\n", ""},
        {"src/gui/frame_core.cpp", "#include \"gui/frame_core.h\"\n#include \"gui/frame.h\"\n",
         "gui/frame_core.cpp includes gui/frame.h"},
        {"src/mailrobot/robot.cpp", "  # include \"mailrobot/picture.h\"\n#include \"mailrobot/pictures.h\"\n",
         "mailrobot/robot.cpp includes mailrobot/picture.h"},
        {"src/app/core/logic.h", "#include \"app/main.h\"\n", "app/core/logic.h includes app/main.h"},
    };
    ExpectFindings(root, rows, [](const std::string& r) { return WindowHeaderViolations(r); });
}
