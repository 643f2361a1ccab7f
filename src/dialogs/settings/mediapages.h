// The "Mail Filtering", "Images" and "Social Media" pages of the Settings
// dialog.
#pragma once

#include <wx/panel.h>

#include "dialogs/settings/mediapages_core.h"

// Forward declarations; only pointers to these types are held.
class wxListBox;
class wxRadioBox;

// Incoming large-message notices, the +bigmail bypass and the outgoing
// whitelist.
class CFilterPage : public wxPanel {
    // Dynamic class support needs the default constructor declared below.
    wxDECLARE_DYNAMIC_CLASS(CFilterPage);
    wxDECLARE_EVENT_TABLE();

public:
    // Ids run on from 11000, so ID_NOTIFY is 11001 and ID_DELETE_ALL is 11007.
    enum { ID_CFILTERPAGE = 11000, ID_NOTIFY, ID_ALLOW_PLUS, ID_RESTRICT, ID_LIST, ID_ADD, ID_DELETE, ID_DELETE_ALL };

    CFilterPage() = default;
    CFilterPage(wxWindow* parent, wxWindowID id = ID_CFILTERPAGE, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    // Builds the controls, sizes the panel and loads the stored values; it always returns true.
    bool Create(wxWindow* parent, wxWindowID id = ID_CFILTERPAGE, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    void CreateControls();
    bool LoadPage();
    bool SavePage();

    void OnRestrictClick(wxCommandEvent& event);
    void OnAddClick(wxCommandEvent& event);
    void OnDeleteClick(wxCommandEvent& event);
    void OnDeleteAllClick(wxCommandEvent& event);

    // Holds the page's values between LoadPage and SavePage.
    CMailFilterPageCore m_core;

private:
    void EnableList();
    wxRadioBox* m_notify = nullptr;
    // Serves as the working copy of the whitelist while the page is open.
    wxListBox* m_list = nullptr;
};

// How pictures are resampled before they are attached.
class CImageResample : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CImageResample);
    wxDECLARE_EVENT_TABLE();

public:
    // Ids run on from 11100; the six after ID_RESAMPLE are enabled together with it.
    enum {
        ID_CIMAGERESAMPLE = 11100,
        ID_RESAMPLE,
        ID_WIDTH_LABEL,
        ID_WIDTH,
        ID_MAX_LABEL,
        ID_MAX,
        ID_QUALITY_LABEL,
        ID_QUALITY
    };

    CImageResample() = default;
    CImageResample(wxWindow* parent, wxWindowID id = ID_CIMAGERESAMPLE, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    bool Create(wxWindow* parent, wxWindowID id = ID_CIMAGERESAMPLE, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    void CreateControls();
    bool LoadPage();
    // Returns an empty string when the shown values pass the core check, else the message. The
    // values read from the window stay in m_core.
    wxString CheckPage();
    bool SavePage();
    void OnResampleClick(wxCommandEvent& event);

    CImagePageCore m_core;

private:
    void EnableControls();
};

// The accounts of the blog and social-network posts.
class CSailblogsPage : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CSailblogsPage);
    wxDECLARE_EVENT_TABLE();

public:
    // The page and type-button ids are fixed; from ID_DBEMAIL on, the ids run from 11200 to 11209.
    enum {
        ID_CSAILBLOGSPAGE = 10363,
        ID_PRO = 10364,
        ID_OTHER = 10365,
        ID_DBEMAIL = 11200,
        ID_TWITTER_TOKEN,
        ID_TWITTER_SECRET,
        ID_LINKEDIN_TOKEN,
        ID_LINKEDIN_SECRET,
        ID_REMOTE_EMAIL_LABEL,
        ID_REMOTE_EMAIL,
        ID_SECRET_LABEL,
        ID_SECRET,
        ID_BYPASS
    };

    CSailblogsPage() = default;
    CSailblogsPage(wxWindow* parent, wxWindowID id = ID_CSAILBLOGSPAGE, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    bool Create(wxWindow* parent, wxWindowID id = ID_CSAILBLOGSPAGE, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    void CreateControls();
    bool LoadPage();
    bool SavePage();
    void UpdateControls();
    void OnTypeSelected(wxCommandEvent& event);
    static bool ShowToolTips() { return true; }

    CSailblogsPageCore m_core;
    // Mirrors the other button. LoadPage sets it to the opposite of m_core.pro, and it is never
    // written to the registry.
    bool m_bOther = false;
};
