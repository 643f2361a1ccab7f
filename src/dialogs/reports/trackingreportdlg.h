// Asks the provider for the fleet's track between two dates and keeps what
// is to be started when the report arrives (Tracking/RunTrack and
// TrackAppPath). Nothing in the program opens it.
#pragma once

#include <wx/dialog.h>

class wxDatePickerCtrl;
class wxRadioBox;

class CTrackingReportDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CTrackingReportDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CTRACKINGREPORTDLG = 10850, ID_FROM_DATE, ID_TO_DATE, ID_AFTER_DOWNLOAD, ID_APP_PATH, ID_BROWSE };

    CTrackingReportDlg();
    CTrackingReportDlg(wxWindow* parent, wxWindowID id = ID_CTRACKINGREPORTDLG, const wxString& caption = "",
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                       long style = wxDEFAULT_DIALOG_STYLE);
    bool Create(wxWindow* parent, wxWindowID id = ID_CTRACKINGREPORTDLG, const wxString& caption = "",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_DIALOG_STYLE);
    ~CTrackingReportDlg() override;

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnAfterDownloadSelected(wxCommandEvent& event);
    void OnBrowseClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    wxDatePickerCtrl* m_fromDate;
    wxDatePickerCtrl* m_toDate;
    wxRadioBox* m_afterDownload;
    int m_runTrack;
    wxString m_trackAppPath;
};
