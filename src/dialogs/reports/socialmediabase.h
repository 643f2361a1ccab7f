// Base of the post dialogs that carry a picture: tells how large the
// picture will be in the post mail.
#pragma once

#include "gui/formdialog.h"

class CSocialMediaBase : public CFormDialog<CPersistentDialog> {
public:
    CSocialMediaBase() = default;

    // The picture's size in KB as the post would attach it: after the
    // resampling when `resample` is set (the file made for the measurement
    // is removed again).
    static wxString PictureSizeText(const wxString& picture, bool resample);
};
