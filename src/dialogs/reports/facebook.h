// "Post to Facebook Wall": a wall text of at most 255 bytes and an optional
// picture, queued as a mail to the user's publishing address. A post that
// could not be queued leaves the dialog open with its input.
#pragma once

#include "dialogs/reports/socialmediabase.h"

class CFacebook : public CSocialMediaBase {
    wxDECLARE_DYNAMIC_CLASS(CFacebook);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CFACEBOOK = 10630, ID_TEXT };

    CFacebook() = default;
    CFacebook(wxWindow* parent, wxWindowID id = ID_CFACEBOOK, const wxString& caption = "Post to Facebook Wall",
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    void CreateControls() override;
    // Opens fitted and centred; the geometry is only written at close.
    bool RestoresGeometry() const override { return false; }

    void OnInitDialog(wxInitDialogEvent& event);
    void OnOkClick(wxCommandEvent& event);
    wxBitmap GetBitmapResource(const wxString& name);

    wxString m_text;
};
