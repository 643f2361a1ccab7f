// The folders of src/ are layers: a file includes only from its own folder
// and the folders above it in this order (ARCHITECTURE.md, "Targets and
// folders"). The test reads every include of src/ and fails on one that
// goes the other way, and on a folder that has no place in the order.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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

// "file includes target" for every include against the layers under
// root/src, and "folder: not a layer" for a folder outside the order.
std::vector<std::string> LayerViolations(const fs::path& root)
{
    std::vector<std::string> out;
    const fs::path src = root / "src";
    const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file() || !IsSource(it->path()))
            continue;
        const fs::path rel = fs::relative(it->path(), src);
        if (rel.begin() == rel.end() || std::next(rel.begin()) == rel.end())
            continue; // a file directly in src/
        const std::string layer = rel.begin()->string();
        const auto own = Ranks().find(layer);
        if (own == Ranks().end()) {
            out.push_back(rel.string() + ": " + layer + " is not a layer");
            continue;
        }
        std::ifstream in(it->path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, m, include))
                continue;
            const std::string target = m[1].str();
            const size_t slash = target.find('/');
            if (slash == std::string::npos)
                continue; // beside the file
            const auto other = Ranks().find(target.substr(0, slash));
            if (other == Ranks().end())
                continue; // not a folder of src/
            if (other->second > own->second)
                out.push_back(rel.string() + " includes " + target);
        }
    }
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
    struct Row {
        const char* file;
        const char* text;
        const char* finding; // "" when the file is in order
    } rows[] = {
        {"src/platform/tool.cpp", "#include \"settings/registry.h\"\n",
         "platform/tool.cpp includes settings/registry.h"},
        {"src/base/a.h", "  #  include \"net/sockets.h\"  // indented\n", "base/a.h includes net/sockets.h"},
        {"src/app/core/logic.cpp", "#include \"gui/frame.h\"\n#include \"settings/init.h\"\n", ""},
        {"src/dialogs/mail/view.cpp", "#include \"dialogs/settings/page.h\"\n", ""},
        {"src/net/x.cpp", "#include \"x.h\"\n#include <settings/registry.h>\n#include \"tinyxml/t.h\"\n", ""},
        {"src/widgets/w.cpp", "#include \"base/md5.h\"\n", "widgets/w.cpp: widgets is not a layer"},
        {"src/mailservice/notes.txt", "#include \"app/main.h\"\n", ""},
    };
    std::vector<std::string> want;
    for (const Row& r : rows) {
        testenv::WriteText(root + "/" + r.file, r.text);
        if (*r.finding)
            want.push_back(r.finding);
    }
    std::vector<std::string> got = LayerViolations(root);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Joined(got), Joined(want));
}
