// "Post to Facebook Wall": a wall text of at most 255 bytes and an optional
// picture, queued as a mail to the user's publishing address. A post that
// could not be queued leaves the dialog open with its input.
#pragma once

#include "dialogs/reports/socialmediabase.h"

class wxFileDirPickerEvent;
class wxFilePickerCtrl;
class wxStaticText;

class CFacebook : public CSocialMediaBase {
    wxDECLARE_DYNAMIC_CLASS(CFacebook);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CFACEBOOK = 10630, ID_BYPASS, ID_RESIZE, ID_SIZE_LABEL, ID_PICTURE, ID_TEXT };

    CFacebook() = default;
    CFacebook(wxWindow* parent, wxWindowID id = ID_CFACEBOOK, const wxString& caption = "Post to Facebook Wall",
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    void CreateControls() override;
    // Opens fitted and centred; the geometry is only written at close.
    bool RestoresGeometry() const override { return false; }

    void OnInitDialog(wxInitDialogEvent& event);
    void OnResizePictureClick(wxCommandEvent& event);
    void OnPictureChanged(wxFileDirPickerEvent& event);
    void OnOkClick(wxCommandEvent& event);
    wxBitmap GetBitmapResource(const wxString& name);

    wxStaticText* m_sizeLabel = nullptr;
    wxFilePickerCtrl* m_picturePicker = nullptr;
    bool m_bypass = false;
    bool m_resize = false;
    wxString m_text;
};
