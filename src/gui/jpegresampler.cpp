#include "gui/jpegresampler.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "base/fileutil.h"
#include "mailrobot/imageresampler.h"

namespace {

long long FileSize(const wxString& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(fileutil::ToUtf8(path), ec);
    return ec ? -1 : static_cast<long long>(size);
}

} // namespace

wxString ResampleImageToJpeg(const wxString& picture, int width, int quality, int maxKB)
{
    wxBusyCursor busy;

    // A unique name in the system's temporary folder; the empty file made
    // to reserve it goes again at the end.
    std::string reserved = fileutil::JoinPath(fileutil::ToUtf8(wxFileName::GetTempDir()), "sbXXXXXX");
    const int fd = ::mkstemp(reserved.data());
    if (fd < 0)
        return picture;
    ::close(fd);
    const wxString output = fileutil::FromUtf8(reserved) + ".jpg";
    struct Unreserve {
        std::string path;
        ~Unreserve() { ::unlink(path.c_str()); }
    } unreserve{reserved};

    for (;;) {
        wxImage image;
        {
            wxLogNull quiet; // a file that is no picture is attached as it is
            if (!image.LoadFile(picture, wxBITMAP_TYPE_ANY))
                return picture;
        }
        if (image.GetWidth() < width || width <= 0)
            return picture;
        const int height = static_cast<int>(static_cast<long long>(image.GetHeight()) * width / image.GetWidth());
        image.Rescale(width, height > 0 ? height : 1, wxIMAGE_QUALITY_NORMAL);
        // After the rescale: it makes a new image, which drops the options.
        image.SetOption(wxIMAGE_OPTION_QUALITY, quality);
        if (wxFileName::FileExists(output))
            wxRemoveFile(output);
        image.SaveFile(output, wxBITMAP_TYPE_JPEG);
        quality /= 2;
        if (maxKB > 0 && quality > 0 && FileSize(output) > static_cast<long long>(maxKB) * 1024)
            continue;
        return output;
    }
}

void InstallImageResampler()
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
    SetImageResampler(ResampleImageToJpeg);
}
