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

    CFacebook();
    CFacebook(wxWindow* parent, wxWindowID id = ID_CFACEBOOK, const wxString& caption = "Post to Facebook Wall",
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    bool Create(wxWindow* parent, wxWindowID id = ID_CFACEBOOK, const wxString& caption = "Post to Facebook Wall",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    ~CFacebook() override;

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnResizePictureClick(wxCommandEvent& event);
    void OnPictureChanged(wxFileDirPickerEvent& event);
    void OnOkClick(wxCommandEvent& event);

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    wxStaticText* m_sizeLabel;
    wxFilePickerCtrl* m_picturePicker;
    bool m_bypass;
    bool m_resize;
    wxString m_text;
};
