#include "gui/jpegresampler.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include "base/fileutil.h"
#include "mailrobot/imageresampler.h"

namespace {

long long FileSize(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

} // namespace

wxString ResampleImageToJpeg(const wxString& picture, int width, int quality, int maxKB)
{
    wxBusyCursor busy;

    // A new file of a unique name in the system's temporary folder, made
    // with its ".jpg" here and written through the descriptor that made it:
    // no name another user of the folder could have made first, no link
    // followed. It goes again unless it is returned.
    std::string reserved = fileutil::JoinPath(fileutil::ToUtf8(wxFileName::GetTempDir()), "sbXXXXXX.jpg");
    const fileutil::UniqueFd fd(::mkostemps(reserved.data(), 4, O_CLOEXEC));
    if (!fd)
        return picture;
    const wxString output = fileutil::FromUtf8(reserved);
    struct Unreserve {
        std::string path;
        bool keep = false;
        ~Unreserve()
        {
            if (!keep)
                ::unlink(path.c_str());
        }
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
        if (::ftruncate(fd.Get(), 0) != 0 || ::lseek(fd.Get(), 0, SEEK_SET) != 0)
            return picture;
        bool saved = false;
        {
            wxFile file;
            file.Attach(fd.Get());
            {
                wxFileOutputStream out(file);
                saved = image.SaveFile(out, wxBITMAP_TYPE_JPEG) && out.IsOk();
            }
            file.Detach();
        }
        if (!saved)
            return picture;
        quality /= 2;
        if (maxKB > 0 && quality > 0 && FileSize(fd.Get()) > static_cast<long long>(maxKB) * 1024)
            continue;
        unreserve.keep = true;
        return output;
    }
}

void InstallImageResampler()
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
    SetImageResampler(ResampleImageToJpeg);
}
