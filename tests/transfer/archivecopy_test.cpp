// The archive copy of a sent file: never over another file, also where the
// name is as long as a file name can be, and never twice for the same bytes.
#include <filesystem>
#include <gtest/gtest.h>

#include "base/fileutil.h"
#include "support/testenv.h"
#include "transfer/archivecopy.h"

namespace fs = std::filesystem;

TEST(ArchiveCopy, EachNewContentGetsANameOfItsOwnAndTheSameBytesNone)
{
    struct Case {
        const char* name;
        std::string file; // its name
    };
    const Case cases[] = {
        {"short", "log.txt"},
        {"longest name", std::string(251, 'n') + ".txt"},
        {"no extension", "README"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = testenv::Home() + "/archivecopy", out = base + "/out", archive = base + "/archive";
        fs::remove_all(base);
        fs::create_directories(out);
        fs::create_directories(archive);
        const std::string file = out + "/" + c.file;
        // Each day's file, and whether a copy is made of it.
        const std::pair<const char*, bool> days[] = {
            {"day one\n", true}, {"day two\n", true}, {"day two\n", false}, {"day three\n", true}};
        for (const auto& [text, copied] : days) {
            testenv::WriteText(file, text);
            const archivecopy::Kept kept = archivecopy::Keep(file, archive);
            EXPECT_EQ(kept.why, "");
            EXPECT_EQ(!kept.made.empty(), copied) << text;
        }
        const std::vector<std::string> names = testenv::ListFiles(archive);
        ASSERT_EQ(names.size(), 3u);
        std::vector<std::string> held;
        for (int n = 0; n < 3; ++n) {
            const std::string name = fileutil::NumberedName(c.file, n);
            EXPECT_LE(name.size(), 255u);
            held.push_back(testenv::ReadText(archive + "/" + name));
        }
        EXPECT_EQ(held, (std::vector<std::string>{"day one\n", "day two\n", "day three\n"}));
    }
}
