// Asks the provider for the fleet's track between two dates and keeps what
// is to be started when the report arrives (Tracking/RunTrack and
// TrackAppPath). Nothing in the program opens it.
#pragma once

#include "gui/formdialog.h"

class wxDatePickerCtrl;
class wxRadioBox;

class CTrackingReportDlg : public CFormDialog<wxDialog> {
    wxDECLARE_DYNAMIC_CLASS(CTrackingReportDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CTRACKINGREPORTDLG = 10850, ID_FROM_DATE, ID_TO_DATE, ID_AFTER_DOWNLOAD, ID_APP_PATH, ID_BROWSE };

    CTrackingReportDlg() = default;
    CTrackingReportDlg(wxWindow* parent, wxWindowID id = ID_CTRACKINGREPORTDLG, const wxString& caption = "",
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                       long style = wxDEFAULT_DIALOG_STYLE);
    void CreateControls() override;

    void OnInitDialog(wxInitDialogEvent& event);
    void OnAfterDownloadSelected(wxCommandEvent& event);
    void OnBrowseClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);

    wxDatePickerCtrl* m_fromDate = nullptr;
    wxDatePickerCtrl* m_toDate = nullptr;
    wxRadioBox* m_afterDownload = nullptr;
    int m_runTrack = 0;
    wxString m_trackAppPath;
};
