// "Post a Blog Entry": title, location, author, an optional position and
// picture and the body, queued as one blog post mail. A post that could not
// be queued leaves the dialog open with everything typed.
#pragma once

#include "dialogs/reports/socialmediabase.h"

class wxChoice;
class wxFileDirPickerEvent;
class wxFilePickerCtrl;
class wxStaticText;
class wxTextCtrl;

// Adds title, location, author, position and body to the picture handling of CSocialMediaBase.
class CSailblogs : public CSocialMediaBase {
    wxDECLARE_DYNAMIC_CLASS(CSailblogs);
    wxDECLARE_EVENT_TABLE();

public:
    // Ids follow ID_CSAILBLOGS in order, so ID_TITLE is 10611 and ID_BODY is 10621, below the
    // base's ids that start at 10640.
    enum {
        ID_CSAILBLOGS = 10610,
        ID_TITLE,
        ID_LOCATION,
        ID_AUTHOR,
        ID_LAT_DEGREES,
        ID_LAT_MINUTES,
        ID_LAT_HEMISPHERE,
        ID_LON_DEGREES,
        ID_LON_MINUTES,
        ID_LON_HEMISPHERE,
        ID_INCLUDE_POSITION,
        ID_BODY,
    };

    CSailblogs() = default;
    // By default the dialog opens at 400 x 300 and can be resized and maximised.
    CSailblogs(wxWindow* parent, wxWindowID id = ID_CSAILBLOGS, const wxString& caption = "Post a Blog Entry",
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
               long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER);
    void CreateControls() override;
    void EnablePosition(bool enable);

    void OnInitDialog(wxInitDialogEvent& event);
    void OnIncludePositionClick(wxCommandEvent& event);
    void SendPost(wxCommandEvent& event);
    wxBitmap GetBitmapResource(const wxString& name);

    // These pointers stay null until CreateControls builds the controls.
    wxTextCtrl* m_latDegreesCtrl = nullptr;
    wxTextCtrl* m_latMinutesCtrl = nullptr;
    wxChoice* m_latHemisphereChoice = nullptr;
    wxTextCtrl* m_lonDegreesCtrl = nullptr;
    wxTextCtrl* m_lonMinutesCtrl = nullptr;
    wxChoice* m_lonHemisphereChoice = nullptr;
    wxTextCtrl* m_bodyCtrl = nullptr;
    wxString m_author;
    bool m_includePosition = false;
    wxString m_body;
    wxString m_latDegrees;
    wxString m_latMinutes;
    int m_latSouth = 0;
    wxString m_location;
    wxString m_lonDegrees;
    int m_lonWest = 0;
    wxString m_lonMinutes;
    wxString m_title;
};
