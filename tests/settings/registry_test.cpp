/*
 * Tests the settings store that GetRegistry returns, which lives in the per-user file under the
 * test home. Reading an absent key gives back the caller's default and leaves the file alone.
 * Flushing unchanged values keeps the file's inode, while a changed value replaces the file with a
 * new one of mode 0600. Export merges into an existing file that Python's configparser must read.
 * Import copies only grouped entries and then flushes. Both ignore a system-wide file named after
 * the application, the high-priority flag reaches the file at once, and a value holding a zero
 * character is refused.
 */
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>

#include "settings/registry.h"
#include "support/testenv.h"

namespace {

// Gives the file's inode number, or 0 when stat fails (for example, when the file is absent). The
// tests compare inodes before and after a flush: a save that replaces the file gives it a new
// inode, and an untouched file keeps its inode.
ino_t Inode(const wxString& path)
{
    struct stat st {};
    if (::stat(path.utf8_str(), &st) != 0)
        return 0;
    return st.st_ino;
}

} // namespace

TEST(Registry, SettingsFileIsTheFrameworksPerUserFile)
{
    // The expected path is the test home directory followed by the fixed dot-file name.
    EXPECT_EQ(GetRegistry().GetFilePath(), wxString::FromUTF8(testenv::Home() + "/.Dunvay"));
}

TEST(Registry, ReadsDefaultsWithoutWritingThemBack)
{
    CRegistry& reg = GetRegistry(); // the first load has written its fill groups
    const std::string file(reg.GetFilePath().utf8_str());
    const std::string before = testenv::ReadText(file);
    // The text and inode are taken before the reads, so any write caused by reading defaults would
    // show up as changed text or a new inode.
    const ino_t inode = Inode(reg.GetFilePath());
    EXPECT_EQ(reg.GetString("Group", "absent", "dflt"), "dflt");
    EXPECT_EQ(reg.GetLong("Group", "absent", 17), 17);
    EXPECT_TRUE(reg.GetBool("Group", "absent", true));
    // A flush after nothing but reads must leave both the inode and the text as they were.
    reg.Flush();
    EXPECT_EQ(Inode(reg.GetFilePath()), inode);
    EXPECT_EQ(testenv::ReadText(file), before);

    // An empty stored string counts as a value, not as an absent key, so the default "dflt" must
    // not come back.
    reg.WriteString("Group", "empty", "");
    EXPECT_EQ(reg.GetString("Group", "empty", "dflt"), "");
}

TEST(Registry, UnchangedSaveWritesNothing)
{
    CRegistry& reg = GetRegistry();
    reg.WriteLong("Frame", "x", 10);
    reg.Flush();
    const ino_t first = Inode(reg.GetFilePath());
    // Zero is what Inode returns on a failed stat, so a nonzero value proves the first flush
    // created the file.
    ASSERT_NE(first, 0u);
    reg.WriteLong("Frame", "x", 10); // same value
    reg.Flush();
    // The unchanged inode after storing the same 10 shows that the flush did not rewrite the file.
    EXPECT_EQ(Inode(reg.GetFilePath()), first);
    reg.WriteLong("Frame", "x", 11);
    reg.Flush();
    EXPECT_NE(Inode(reg.GetFilePath()), first);
    struct stat st {};
    ::stat(reg.GetFilePath().utf8_str(), &st);
    // Only the permission bits are compared: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Registry, ExportIsReadByConfigparserAndKeepsForeignKeys)
{
    CRegistry& reg = GetRegistry();
    // Export stores the running members first.
    reg.m_GatewayInfo.username = "sailor";
    reg.minimal = true;
    // The target already holds a Foreign group and an old Gateway username. Export must replace
    // the username with the member's value and keep the foreign key.
    const std::string target =
        testenv::WriteText(testenv::DataDir() + "/export.ini", "[Foreign]\nkeep=yes\n[Gateway]\nusername=old\n");
    ASSERT_EQ(reg.Export(wxString::FromUTF8(target)), "");
    // Setting optionxform=str keeps the key case as written. The script prints four values
    // separated by spaces.
    auto r = testenv::PythonCode("import configparser,sys\n"
                                 "c=configparser.RawConfigParser(); c.optionxform=str; c.read(sys.argv[1])\n"
                                 "print(c['Gateway']['username'], c['Gateway']['xport'], c['Misc']['minimal'],"
                                 " c['Foreign']['keep'])\n",
                                 {target});
    ASSERT_EQ(r.status, 0) << r.out;
    // "sailor" comes from the member, 443 is the xport default, 1 is the stored true of minimal,
    // and "yes" is the kept foreign key.
    EXPECT_EQ(r.out, "sailor 443 1 yes\n");
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Registry, ImportCopiesGroupedEntriesOnly)
{
    CRegistry& reg = GetRegistry();
    // Importing a missing file returns non-empty message text and copies nothing.
    EXPECT_NE(reg.Import(wxString::FromUTF8(testenv::DataDir() + "/missing.ini")), "");
    EXPECT_EQ(reg.GetString("Imported", "username", "none"), "none");

    // The source holds a key before any group and a group name with a slash; only the entries of
    // [Imported] are expected to arrive.
    const std::string src = testenv::WriteText(testenv::DataDir() + "/import.ini",
                                               "toplevel=1\n[Imported]\nusername=imported\n[Outer/Inner]\nnested=1\n");
    ASSERT_EQ(reg.Import(wxString::FromUTF8(src)), "");
    EXPECT_EQ(reg.GetString("Imported", "username", ""), "imported");
    EXPECT_EQ(reg.GetString("", "toplevel", "absent"), "absent");
    EXPECT_EQ(reg.GetString("Outer/Inner", "nested", "absent"), "absent");
    // Import flushes: the value is in the file.
    EXPECT_NE(testenv::ReadText(std::string(reg.GetFilePath().utf8_str())).find("username=imported"),
              std::string::npos);
}

// Import and export read the other settings file alone: a system-wide
// configuration file of the program must not slip its entries in.
TEST(Registry, ImportAndExportIgnoreTheSystemWideFile)
{
    CRegistry& reg = GetRegistry();
    // The framework names the system-wide file after the application; a
    // name of this process alone keeps the real one out of reach.
    const wxString appName = wxTheApp->GetAppName();
    const wxString testName = wxString::Format("pelmo-test-%d", static_cast<int>(::getpid()));
    const std::string global = "/etc/" + std::string(testName.utf8_str()) + ".conf";
    // Mode "wx" fails when the file already exists or /etc is not writable, so an existing file is
    // never overwritten; the test is skipped instead.
    FILE* f = std::fopen(global.c_str(), "wx");
    if (!f)
        GTEST_SKIP() << "cannot create " << global;
    std::fputs("[System]\ninjected=1\n", f);
    std::fclose(f);
    wxTheApp->SetAppName(testName);

    const std::string src = testenv::WriteText(testenv::DataDir() + "/import.ini", "[Imported]\nusername=imported\n");
    const wxString imported = reg.Import(wxString::FromUTF8(src));
    const std::string out = testenv::DataDir() + "/export.ini";
    const wxString exported = reg.Export(wxString::FromUTF8(out));

    // The application name and the system-wide file are restored before any check runs, so a
    // failing expectation leaves neither behind.
    wxTheApp->SetAppName(appName);
    std::remove(global.c_str());
    EXPECT_EQ(imported, "");
    EXPECT_EQ(exported, "");
    EXPECT_EQ(reg.GetString("System", "injected", "absent"), "absent");
    EXPECT_EQ(testenv::ReadText(out).find("injected"), std::string::npos);
}

TEST(Registry, HighPriorityFlagIsStoredAtOnce)
{
    CRegistry& reg = GetRegistry();
    reg.SetHiPriorityMsg();
    EXPECT_TRUE(reg.hiprioritymsg);
    // No Flush is called, so a second reader seeing true shows that SetHiPriorityMsg wrote the
    // file itself.
    CRegistryBase fresh; // a second reader of the file sees it
    EXPECT_TRUE(fresh.GetBool("Misc", "hiprioritymsg", false));
    reg.ClearHiPriorityMsg();
    CRegistryBase again;
    // The default passed here is true, so reading false proves that false was stored.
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
    // WriteString reports the refusal with false; the earlier "a" must stay in place.
    EXPECT_FALSE(reg.WriteString("Zgroup", "first", withNul));
    reg.Flush();
    // A fresh reader after the flush checks that both neighbouring lines were kept intact.
    CRegistryBase fresh;
    EXPECT_EQ(fresh.GetString("Zgroup", "first", ""), "a");
    EXPECT_EQ(fresh.GetString("Zgroup", "second", ""), "b");
}
