#include "dialogs/reports/socialmediabase.h"

#include "dialogs/reports/reports_core.h"

wxString CSocialMediaBase::PictureSizeText(const wxString& picture, bool resample)
{
    return PictureSizeKbText(picture, resample);
}
