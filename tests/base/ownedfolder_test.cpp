// A folder that only its user can change: a folder itself, or the folder
// that links of the user lead to, never one that another user can change,
// now or between the check and the use.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

enum class Layout {
    Folder,                            // the folder itself
    OwnLink,                           // link -> dot/ipc
    OwnRelativeLinkChain,              // link -> dot/ipc-link -> ../dot/ipc
    OwnLinkIntoStickyFolder,           // link -> <a sticky folder all may write, as /tmp>/ipc (ours)
    LinkToAnotherUsersFolder,          // link -> other/ipc (another user's)
    DanglingLink,                      // link -> gone
    LinkToAFile,                       // link -> file
    ChainThroughAnotherUsersLink,      // link -> shared/ipc-link (another user's) -> dot/ipc
    OwnFolderInAnotherUsersFolder,     // link -> other/ipc (ours, inside another user's folder)
    OwnFolderInAFolderAllMayWrite,     // link -> open/ipc (ours, in a folder all may write, not sticky)
    OwnFolderInAFolderOfAnotherGroup,  // link -> group/ipc (ours, in a folder a group not the user's may write)
    OwnFolderInAFolderOfTheUsersGroup, // link -> group/ipc (ours, in a folder the user's own group may write)
};

struct Case {
    const char* name;
    Layout layout;
    bool serves; // the folder the row makes is given
};

void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

class AFolderOnlyTheUserChanges : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can make files of another user";
        static int made = 0;
        m_root = testenv::Home() + "/owned-" + std::to_string(++made);
        fs::create_directories(m_root);
        ASSERT_EQ(0, ::chmod(m_root.c_str(), 0700));
    }

    // A folder of another user at `path`, mode `mode`.
    static void OthersFolder(const std::string& path, unsigned mode)
    {
        fs::create_directories(path);
        ASSERT_EQ(0, ::chown(path.c_str(), kOtherUser, kOtherUser));
        ASSERT_EQ(0, ::chmod(path.c_str(), mode));
    }

    std::string m_root;
};

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat x {};
    struct stat y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

TEST_P(AFolderOnlyTheUserChanges, IsGivenWithoutLinksAndNothingElseIs)
{
    const Case& row = GetParam();
    const std::string link = m_root + "/.Dunvay.ipc";
    std::string ours = m_root + "/dot/ipc"; // the folder the row makes
    // What another user may change on the way, and the folder of his he
    // would turn it to.
    std::string othersName, othersFolder;
    switch (row.layout) {
    case Layout::Folder:
        ours = link;
        fs::create_directories(ours);
        break;
    case Layout::OwnLink:
        fs::create_directories(ours);
        ASSERT_EQ(0, ::symlink(ours.c_str(), link.c_str()));
        break;
    case Layout::OwnRelativeLinkChain:
        fs::create_directories(ours);
        ASSERT_EQ(0, ::symlink("../dot/ipc", (m_root + "/dot/ipc-link").c_str()));
        ASSERT_EQ(0, ::symlink("dot/./ipc-link/", link.c_str()));
        break;
    case Layout::OwnLinkIntoStickyFolder:
        // As /tmp: the system's, all may write in it, sticky.
        fs::create_directories(m_root + "/sticky");
        ASSERT_EQ(0, ::chmod((m_root + "/sticky").c_str(), 01777));
        ours = m_root + "/sticky/ipc";
        fs::create_directories(ours);
        ASSERT_EQ(0, ::symlink(ours.c_str(), link.c_str()));
        break;
    case Layout::LinkToAnotherUsersFolder:
        ASSERT_NO_FATAL_FAILURE(OthersFolder(m_root + "/other/ipc", 0700));
        ASSERT_EQ(0, ::symlink((m_root + "/other/ipc").c_str(), link.c_str()));
        break;
    case Layout::DanglingLink: ASSERT_EQ(0, ::symlink((m_root + "/gone").c_str(), link.c_str())); break;
    case Layout::LinkToAFile:
        testenv::WriteText(m_root + "/file", "not a folder\n");
        ASSERT_EQ(0, ::symlink((m_root + "/file").c_str(), link.c_str()));
        break;
    case Layout::ChainThroughAnotherUsersLink:
        fs::create_directories(ours);
        ASSERT_NO_FATAL_FAILURE(OthersFolder(m_root + "/shared", 01777));
        othersName = m_root + "/shared/ipc-link";
        ASSERT_EQ(0, ::symlink(ours.c_str(), othersName.c_str()));
        ASSERT_EQ(0, ::lchown(othersName.c_str(), kOtherUser, kOtherUser));
        ASSERT_EQ(0, ::symlink(othersName.c_str(), link.c_str()));
        break;
    case Layout::OwnFolderInAnotherUsersFolder:
        ASSERT_NO_FATAL_FAILURE(OthersFolder(m_root + "/other", 0755));
        ours = m_root + "/other/ipc";
        fs::create_directories(ours);
        othersName = ours;
        ASSERT_EQ(0, ::symlink(ours.c_str(), link.c_str()));
        break;
    case Layout::OwnFolderInAFolderAllMayWrite:
        fs::create_directories(m_root + "/open");
        ASSERT_EQ(0, ::chmod((m_root + "/open").c_str(), 0777));
        ours = m_root + "/open/ipc";
        fs::create_directories(ours);
        othersName = ours;
        ASSERT_EQ(0, ::symlink(ours.c_str(), link.c_str()));
        break;
    case Layout::OwnFolderInAFolderOfAnotherGroup:
    case Layout::OwnFolderInAFolderOfTheUsersGroup: {
        const std::string group = m_root + "/group";
        fs::create_directories(group);
        const gid_t gid = row.layout == Layout::OwnFolderInAFolderOfTheUsersGroup ? ::getgid() : kOtherUser;
        ASSERT_EQ(0, ::chown(group.c_str(), ::getuid(), gid));
        ASSERT_EQ(0, ::chmod(group.c_str(), 0775));
        ours = group + "/ipc";
        fs::create_directories(ours);
        ASSERT_EQ(0, ::symlink(ours.c_str(), link.c_str()));
        break;
    }
    }

    const std::optional<std::string> folder = fileutil::FolderOnlyTheUserChanges(link);
    if (row.serves) {
        ASSERT_TRUE(folder.has_value()) << "not given";
        EXPECT_TRUE(SameFile(*folder, ours)) << *folder;
        EXPECT_EQ(fs::weakly_canonical(ours).string(), *folder);
    } else {
        EXPECT_FALSE(folder.has_value()) << *folder;
    }

    // What another user may change on the way is turned to a folder of his
    // now, after the check, where he can: what was given still leads to no
    // folder of his.
    if (!othersName.empty() && folder) {
        othersFolder = m_root + "/his";
        ASSERT_NO_FATAL_FAILURE(OthersFolder(othersFolder, 0777));
        struct stat parent {};
        ASSERT_EQ(0, ::stat(fs::path(othersName).parent_path().c_str(), &parent));
        const bool hisToChange = parent.st_uid == kOtherUser && !(parent.st_mode & S_ISVTX);
        struct stat name {};
        ASSERT_EQ(0, ::lstat(othersName.c_str(), &name));
        if (hisToChange || name.st_uid == kOtherUser) {
            ASSERT_EQ(0, ::rename(othersName.c_str(), (othersName + ".old").c_str()));
            ASSERT_EQ(0, ::symlink(othersFolder.c_str(), othersName.c_str()));
        }
        struct stat now {};
        EXPECT_FALSE(::stat(folder->c_str(), &now) == 0 && now.st_uid == kOtherUser)
            << *folder << " leads to a folder of another user";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AFolderOnlyTheUserChanges,
    ::testing::Values(Case{"Folder", Layout::Folder, true}, Case{"OwnLink", Layout::OwnLink, true},
                      Case{"OwnRelativeLinkChain", Layout::OwnRelativeLinkChain, true},
                      Case{"OwnLinkIntoStickyFolder", Layout::OwnLinkIntoStickyFolder, true},
                      Case{"LinkToAnotherUsersFolder", Layout::LinkToAnotherUsersFolder, false},
                      Case{"DanglingLink", Layout::DanglingLink, false},
                      Case{"LinkToAFile", Layout::LinkToAFile, false},
                      Case{"ChainThroughAnotherUsersLink", Layout::ChainThroughAnotherUsersLink, false},
                      Case{"OwnFolderInAnotherUsersFolder", Layout::OwnFolderInAnotherUsersFolder, false},
                      Case{"OwnFolderInAFolderAllMayWrite", Layout::OwnFolderInAFolderAllMayWrite, false},
                      Case{"OwnFolderInAFolderOfAnotherGroup", Layout::OwnFolderInAFolderOfAnotherGroup, false},
                      Case{"OwnFolderInAFolderOfTheUsersGroup", Layout::OwnFolderInAFolderOfTheUsersGroup, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
