#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/registry.h"
#include "support/testenv.h"

namespace {

ino_t Inode(const wxString& path)
{
    struct stat st{};
    if (::stat(path.utf8_str(), &st) != 0)
        return 0;
    return st.st_ino;
}

} // namespace

TEST(Registry, SettingsFileIsTheFrameworksPerUserFile)
{
    EXPECT_EQ(GetRegistry().GetFilePath(), wxString::FromUTF8(testenv::Home() + "/.Dunvay"));
}

TEST(Registry, ReadsDefaultsWithoutWritingThemBack)
{
    CRegistry& reg = GetRegistry(); // the first load has written its fill groups
    const std::string file(reg.GetFilePath().utf8_str());
    const std::string before = testenv::ReadText(file);
    const ino_t inode = Inode(reg.GetFilePath());
    EXPECT_EQ(reg.GetString("Group", "absent", "dflt"), "dflt");
    EXPECT_EQ(reg.GetLong("Group", "absent", 17), 17);
    EXPECT_TRUE(reg.GetBool("Group", "absent", true));
    reg.Flush();
    EXPECT_EQ(Inode(reg.GetFilePath()), inode);
    EXPECT_EQ(testenv::ReadText(file), before);

    reg.WriteString("Group", "empty", "");
    EXPECT_EQ(reg.GetString("Group", "empty", "dflt"), "");
}

TEST(Registry, UnchangedSaveWritesNothing)
{
    CRegistry& reg = GetRegistry();
    reg.WriteLong("Frame", "x", 10);
    reg.Flush();
    const ino_t first = Inode(reg.GetFilePath());
    ASSERT_NE(first, 0u);
    reg.WriteLong("Frame", "x", 10); // same value
    reg.Flush();
    EXPECT_EQ(Inode(reg.GetFilePath()), first);
    reg.WriteLong("Frame", "x", 11);
    reg.Flush();
    EXPECT_NE(Inode(reg.GetFilePath()), first);
    struct stat st{};
    ::stat(reg.GetFilePath().utf8_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Registry, ExportIsReadByConfigparserAndKeepsForeignKeys)
{
    CRegistry& reg = GetRegistry();
    // Export stores the running members first.
    reg.m_GatewayInfo.username = "sailor";
    reg.minimal = true;
    const std::string target = testenv::WriteText(testenv::DataDir() + "/export.ini",
                                                  "[Foreign]\nkeep=yes\n[Gateway]\nusername=old\n");
    ASSERT_TRUE(reg.Export(wxString::FromUTF8(target)));
    auto r = testenv::PythonCode(
        "import configparser,sys\n"
        "c=configparser.RawConfigParser(); c.optionxform=str; c.read(sys.argv[1])\n"
        "print(c['Gateway']['username'], c['Gateway']['xport'], c['Misc']['minimal'],"
        " c['Foreign']['keep'])\n",
        {target});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "sailor 443 1 yes\n");
    struct stat st{};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Registry, ImportCopiesGroupedEntriesOnly)
{
    CRegistry& reg = GetRegistry();
    EXPECT_FALSE(reg.Import(wxString::FromUTF8(testenv::DataDir() + "/missing.ini")));
    EXPECT_EQ(reg.GetString("Imported", "username", "none"), "none");

    const std::string src = testenv::WriteText(
        testenv::DataDir() + "/import.ini",
        "toplevel=1\n[Imported]\nusername=imported\n[Outer/Inner]\nnested=1\n");
    ASSERT_TRUE(reg.Import(wxString::FromUTF8(src)));
    EXPECT_EQ(reg.GetString("Imported", "username", ""), "imported");
    EXPECT_EQ(reg.GetString("", "toplevel", "absent"), "absent");
    EXPECT_EQ(reg.GetString("Outer/Inner", "nested", "absent"), "absent");
    // Import flushes: the value is in the file.
    EXPECT_NE(testenv::ReadText(std::string(reg.GetFilePath().utf8_str())).find("username=imported"),
              std::string::npos);
}

TEST(Registry, HighPriorityFlagIsStoredAtOnce)
{
    CRegistry& reg = GetRegistry();
    reg.SetHiPriorityMsg();
    EXPECT_TRUE(reg.hiprioritymsg);
    CRegistryBase fresh; // a second reader of the file sees it
    EXPECT_TRUE(fresh.GetBool("Misc", "hiprioritymsg", false));
    reg.ClearHiPriorityMsg();
    CRegistryBase again;
    EXPECT_FALSE(again.GetBool("Misc", "hiprioritymsg", true));
}

TEST(Registry, ValueWithZeroByteIsRefusedAndFileKeepsItsLines)
{
    CRegistry& reg = GetRegistry();
    reg.WriteString("Zgroup", "first", "a");
    reg.WriteString("Zgroup", "second", "b");
    wxString withNul("x");
    withNul += wxUniChar(0);
    withNul += "y";
    EXPECT_FALSE(reg.WriteString("Zgroup", "first", withNul));
    reg.Flush();
    CRegistryBase fresh;
    EXPECT_EQ(fresh.GetString("Zgroup", "first", ""), "a");
    EXPECT_EQ(fresh.GetString("Zgroup", "second", ""), "b");
}
