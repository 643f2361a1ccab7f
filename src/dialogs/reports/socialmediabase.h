// Base of the post dialogs that carry a picture: the picture picker, the
// "Resize Picture" and "Bypass Mail Filter" options (remembered in the
// settings) and the label that tells how large the picture will be in the
// post mail.
#pragma once

#include "gui/formdialog.h"

class wxFileDirPickerEvent;
class wxFilePickerCtrl;
class wxStaticText;
struct t_SocialMedia;

class CSocialMediaBase : public CFormDialog<CPersistentDialog> {
    wxDECLARE_EVENT_TABLE();

public:
    // The controls every such dialog has (their ids stay clear of the
    // dialogs' own).
    enum { ID_BYPASS = 10640, ID_RESIZE, ID_SIZE_LABEL, ID_PICTURE };

    CSocialMediaBase() = default;

    // The picture's size in KB as the post would attach it: after the
    // resampling when `resample` is set (the file made for the measurement
    // is removed again).
    static wxString PictureSizeText(const wxString& picture, bool resample);

    // Shows the size of the picture chosen.
    void OnPictureChanged(wxFileDirPickerEvent& event);
    // The size again with the option changed, once a picture is chosen.
    void OnResizePictureClick(wxCommandEvent& event);

    wxFilePickerCtrl* m_picturePicker = nullptr;
    wxStaticText* m_pictureSizeLabel = nullptr;
    bool m_bypassMailFilter = false;
    bool m_resizePicture = false;

protected:
    // The two options from the settings, and back (the caller saves them
    // with the rest of the social-media settings, under the settings lock).
    void LoadPostOptions();
    void StorePostOptions(t_SocialMedia& stored) const;
};
