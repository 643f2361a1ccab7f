// Shrinking pictures for posts, with the toolkit's image classes.
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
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
