// "Blog Info": introduces the blog service before the blog composer opens,
// with a help button and the choice not to be shown again (Sailblogs/InfoDlg).
#pragma once

#include <functional>
#include "gui/formdialog.h"

// How the dialogs open a page of the help book: the application installs
// its help controller's section display here at start-up; without one the
// help button does nothing.
using HelpSectionHandler = std::function<void(const wxString& section)>;
void SetHelpSectionHandler(HelpSectionHandler handler);
void ShowHelpSection(const wxString& section);

class BlogInfo : public CFormDialog<wxDialog> {
    wxDECLARE_DYNAMIC_CLASS(BlogInfo);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_BLOGINFO = 10600, ID_HELP_BUTTON, ID_DONT_SHOW };

    BlogInfo() = default;
    BlogInfo(wxWindow* parent, wxWindowID id = ID_BLOGINFO, const wxString& caption = "Blog Info",
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
             long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    void CreateControls() override;

    void OnHelpClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);
    wxBitmap GetBitmapResource(const wxString& name);

    bool m_dontShowAgain = false;
};
