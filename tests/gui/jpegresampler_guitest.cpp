// Shrinking pictures for posts, with the toolkit's image classes.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/filename.h>
#include <wx/image.h>

#include "base/fileutil.h"
#include "gui/jpegresampler.h"
#include "mailrobot/imageresampler.h"
#include "mailrobot/mailbot.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

// A picture full of detail, so that its JPEG size depends on the quality.
std::string MakePicture(int width, int height, const std::string& name)
{
    wxImage image(width, height);
    std::mt19937 random(42);
    unsigned char* data = image.GetData();
    for (int i = 0; i < width * height * 3; ++i)
        data[i] = static_cast<unsigned char>(random());
    const std::string path = testenv::DataDir() + "/" + name;
    EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_JPEG));
    return path;
}

wxSize SizeOf(const wxString& path)
{
    wxImage image;
    EXPECT_TRUE(image.LoadFile(path, wxBITMAP_TYPE_JPEG)) << path;
    return image.GetSize();
}

class Resample : public ::testing::Test {
protected:
    void SetUp() override { InstallImageResampler(); }
    void TearDown() override { SetImageResampler(nullptr); }
};

} // namespace

TEST_F(Resample, AWidePictureBecomesASmallJpegOfTheSetWidth)
{
    const wxString picture = wxString::FromUTF8(MakePicture(1200, 900, "big.jpg"));
    const wxString made = CMailBot().ResampleImage(picture, 300, 65, 300);
    ASSERT_NE(made, picture);
    EXPECT_EQ(wxFileName(made).GetPath(), wxFileName::GetTempDir());
    EXPECT_TRUE(wxFileName(made).GetName().StartsWith("sb")) << made;
    EXPECT_EQ(wxFileName(made).GetExt(), "jpg");
    EXPECT_EQ(SizeOf(made), wxSize(300, 225));
    EXPECT_LE(fs::file_size(fileutil::ToUtf8(made)), 300u * 1024);
    // Only the JPEG is left of the temporary name.
    EXPECT_FALSE(fs::exists(fileutil::ToUtf8(wxFileName(made).GetPathWithSep() + wxFileName(made).GetName())));
    fs::remove(fileutil::ToUtf8(made));
}

TEST_F(Resample, TheQualityIsHalvedUntilTheFileFits)
{
    const wxString picture = wxString::FromUTF8(MakePicture(1200, 900, "big.jpg"));
    const wxString once = ResampleImageToJpeg(picture, 600, 65, 0); // no limit: one save at 65
    const auto firstSize = fs::file_size(fileutil::ToUtf8(once));
    const int limitKB = static_cast<int>(firstSize / 1024 / 2); // half of that
    const wxString fitted = ResampleImageToJpeg(picture, 600, 65, limitKB);
    EXPECT_EQ(SizeOf(fitted), wxSize(600, 450));
    EXPECT_LE(fs::file_size(fileutil::ToUtf8(fitted)), static_cast<uintmax_t>(limitKB) * 1024);
    // A limit no quality can meet ends with the save at quality 1.
    const wxString smallest = ResampleImageToJpeg(picture, 600, 65, 1);
    EXPECT_EQ(SizeOf(smallest), wxSize(600, 450));
    EXPECT_LT(fs::file_size(fileutil::ToUtf8(smallest)), fs::file_size(fileutil::ToUtf8(fitted)));
    for (const wxString& f : {once, fitted, smallest})
        fs::remove(fileutil::ToUtf8(f));
}

TEST_F(Resample, NarrowPicturesAndNonPicturesAreAttachedAsTheyAre)
{
    const wxString narrow = wxString::FromUTF8(MakePicture(200, 150, "small.jpg"));
    EXPECT_EQ(CMailBot().ResampleImage(narrow, 300, 65, 300), narrow);
    const wxString text = wxString::FromUTF8(testenv::WriteText(testenv::DataDir() + "/notes.jpg", "not a picture"));
    EXPECT_EQ(CMailBot().ResampleImage(text, 300, 65, 300), text);
}

namespace {

// Another user of the shared temporary folder racing for the names the
// resampler makes there: at every name N made by someone else it plants
// N.jpg at once (`plant`), and notes N.
class RacingUser {
public:
    RacingUser(const std::string& folder, std::function<void(const std::string& path)> plant)
        : m_folder(folder), m_plant(std::move(plant)), m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE), 0);
        m_thread = std::thread([this] { Watch(); });
    }
    ~RacingUser()
    {
        Stop();
        ::close(m_fd);
    }
    // Ends the race once every name made so far is answered.
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::vector<std::string> made; // the names others made, in order
    std::set<std::string> planted; // the names this user made

private:
    void Watch()
    {
        alignas(inotify_event) char buf[8192];
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                if (m_stop)
                    return;
                continue;
            }
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const std::string name = e->len > 0 ? e->name : "";
                if (name.empty() || planted.count(name) != 0)
                    continue;
                made.push_back(name);
                planted.insert(name + ".jpg");
                m_plant(m_folder + "/" + name + ".jpg");
            }
        }
    }

    std::string m_folder;
    std::function<void(const std::string&)> m_plant;
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The system's temporary folder, for one test: a folder every user writes
// to, as /tmp is.
class SharedTemp {
public:
    SharedTemp()
    {
        if (const char* was = std::getenv("TMPDIR"))
            m_was = was;
        folder = testenv::Home() + "/shared-tmp";
        fs::remove_all(folder);
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 01777);
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~SharedTemp()
    {
        if (m_was)
            ::setenv("TMPDIR", m_was->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    std::string folder;

private:
    std::optional<std::string> m_was;
};

} // namespace

// Another user who makes, first, the name the picture is to be written
// to (a link to a file of the owner's, there or not yet, or a file of his
// own) never gets the owner's picture nor makes the owner write through
// his link: the picture is in the one file the resampler made, whose name
// nobody had; what the other user planted stays as he left it, and
// nothing else of the resampler's is left in the folder.
TEST_F(Resample, ANameAnotherUserMakesFirstIsNeverWrittenTo)
{
    const std::string victim = testenv::Home() + "/owner-file";
    struct Row {
        const char* name;
        bool victimThere;
        std::function<void(const std::string& path)> plant;
        bool resampled;
    };
    const Row rows[] = {
        {"a link to a file of the owner's not yet there", false,
         [&](const std::string& path) { (void)::symlink(victim.c_str(), path.c_str()); }, true},
        {"a link to a file of the owner's", true,
         [&](const std::string& path) { (void)::symlink(victim.c_str(), path.c_str()); }, true},
        {"a file of his own", false, [](const std::string& path) { testenv::WriteText(path, "his own\n"); }, true},
        {"a link, and the picture narrower than the width", true,
         [&](const std::string& path) { (void)::symlink(victim.c_str(), path.c_str()); }, false},
    };
    const wxString wide = wxString::FromUTF8(MakePicture(2400, 1800, "wide.jpg"));
    const wxString narrow = wxString::FromUTF8(MakePicture(200, 150, "narrow.jpg"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SharedTemp temp;
        fs::remove(victim);
        if (row.victimThere)
            testenv::WriteText(victim, "the owner's words\n");
        const wxString picture = row.resampled ? wide : narrow;
        RacingUser other(temp.folder, row.plant);
        const wxString made = CMailBot().ResampleImage(picture, 300, 65, 1);
        other.Stop();

        if (row.victimThere) {
            EXPECT_EQ(testenv::ReadText(victim), "the owner's words\n");
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
        }
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(temp.folder))
            left.insert(e.path().filename().string());
        // What the other user planted is as he left it.
        for (const std::string& name : other.planted) {
            const std::string path = temp.folder + "/" + name;
            ASSERT_TRUE(left.count(name)) << name << " was removed";
            if (fs::is_symlink(fs::symlink_status(path))) {
                EXPECT_EQ(fs::read_symlink(path).string(), victim);
            } else {
                EXPECT_TRUE(testenv::ReadText(path) == "his own\n") << name << " was written to";
            }
            left.erase(name);
        }
        if (!row.resampled) {
            EXPECT_EQ(made, picture);
            EXPECT_TRUE(left.empty()) << *left.begin();
            continue;
        }
        // The picture is in the first name the resampler made, a file of
        // its own.
        ASSERT_FALSE(other.made.empty());
        EXPECT_EQ(fileutil::ToUtf8(made), temp.folder + "/" + other.made.front());
        EXPECT_EQ(left, std::set<std::string>{other.made.front()});
        struct stat st {};
        ASSERT_EQ(::lstat(fileutil::ToUtf8(made).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(SizeOf(made), wxSize(300, 225));
        fs::remove(fileutil::ToUtf8(made));
    }
}
