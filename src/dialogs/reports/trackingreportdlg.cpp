/*
 * Edits the action taken after a tracking download and the application path, then requests a track
 * report. OnInitDialog reads both values from the tracking settings under the settings lock and
 * shows them. Selecting a choice enables the path field only for the fifth choice and warns about
 * Google Earth. Browse fills the path from a file dialog. OK writes both values back and saves
 * them under the lock, then asks the mail robot for a report between the two picked dates and
 * closes.
 */
#include "dialogs/reports/trackingreportdlg.h"

#include <mutex>
#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/filedlg.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "mailrobot/mailbot.h"
#include "platform/deployment.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CTrackingReportDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CTrackingReportDlg, wxDialog)
    EVT_INIT_DIALOG(CTrackingReportDlg::OnInitDialog)
    EVT_RADIOBOX(ID_AFTER_DOWNLOAD, CTrackingReportDlg::OnAfterDownloadSelected)
    EVT_BUTTON(ID_BROWSE, CTrackingReportDlg::OnBrowseClick)
    EVT_BUTTON(wxID_OK, CTrackingReportDlg::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

CTrackingReportDlg::CTrackingReportDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                       const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CTrackingReportDlg::CreateControls()
{
    auto* top = SetColumn(this);

    auto* dates = new wxBoxSizer(wxHORIZONTAL);
    top->Add(dates, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    dates->Add(new wxStaticText(this, wxID_STATIC, _("From:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_fromDate =
        new wxDatePickerCtrl(this, ID_FROM_DATE, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize, wxDP_DROPDOWN);
    dates->Add(m_fromDate, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    dates->Add(new wxStaticText(this, wxID_STATIC, _("To:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_toDate =
        new wxDatePickerCtrl(this, ID_TO_DATE, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize, wxDP_DROPDOWN);
    dates->Add(m_toDate, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, _("After Download"));
    top->Add(group, 0, wxEXPAND | wxALL, 5);
    wxArrayString items;
    // Item order fixes the stored m_runTrack values: 0 runs nothing, 2 is Google Earth and 4 is
    // Run Selected Application.
    for (const char* item : {"&Don't Run Application", "&File Associated Application", "&View tracks in Google Earth",
                             "&Plot Tracks in MaxSea", "&Run Selected Application"})
        items.Add(wxGetTranslation(item));
    m_afterDownload = new wxRadioBox(group->GetStaticBox(), ID_AFTER_DOWNLOAD, wxEmptyString, wxDefaultPosition,
                                     wxDefaultSize, items, 1, wxRA_SPECIFY_COLS);
    // This initial selection is replaced by OnInitDialog's transfer from m_runTrack.
    m_afterDownload->SetSelection(0);
    // wxGenericValidator on a radio box with an int stores the selected index.
    m_afterDownload->SetValidator(wxGenericValidator(&m_runTrack));
    group->Add(m_afterDownload, 0, wxEXPAND | wxALL, 5);
    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    group->Add(pathRow, 0, wxEXPAND | wxALL, 5);
    auto* path = new wxTextCtrl(group->GetStaticBox(), ID_APP_PATH);
    path->SetValidator(wxTextValidator(wxFILTER_NONE, &m_trackAppPath));
    pathRow->Add(path, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // wxBU_EXACTFIT keeps the browse button only as wide as its "..." label.
    pathRow->Add(new wxButton(group->GetStaticBox(), ID_BROWSE, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT),
                 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    AddOkCancel(this, top);
}

void CTrackingReportDlg::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry& reg = GetRegistry();
    {
        // The lock covers only the settings reads and is released before the window is updated.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        m_runTrack = reg.m_Tracking.RunTrack;
        m_trackAppPath = reg.m_Tracking.TrackAppPath;
    }
    TransferDataToWindow();
    // A built event carries the stored choice as its extra long. A stored choice of 2 thus only
    // updates the path field and does not show the Google Earth warning on opening.
    wxCommandEvent opened;
    opened.SetExtraLong(m_runTrack);
    OnAfterDownloadSelected(opened);
}

void CTrackingReportDlg::OnAfterDownloadSelected(wxCommandEvent& event)
{
    TransferDataFromWindow();
    // The path field is editable only while choice 4 is selected.
    FindWindow(ID_APP_PATH)->Enable(m_runTrack == 4);
    // The warning shows when choice 2 is selected, unless the event's extra long is 2, which is
    // how OnInitDialog marks a choice restored from the settings.
    if (m_runTrack == 2 && event.GetExtraLong() != 2)
        ShowMessageBox(wxString("You must have Google Earth installed and have a fast internet connection to use "
                                "this feature. Google Earth can be downloaded for Free from ") +
                       deploy::kGoogleEarthDownload);
}

void CTrackingReportDlg::OnBrowseClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    // Programs on this system have no common file extension: every file.
    wxFileDialog browse(this, _("Browse For Application"), wxEmptyString, m_trackAppPath, "All files (*)|*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (browse.ShowModal() == wxID_OK) {
        // The chosen path replaces m_trackAppPath and is pushed back into the field.
        m_trackAppPath = ChosenPath(browse);
        TransferDataToWindow();
    }
}

void CTrackingReportDlg::OnOkClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    {
        CRegistry& reg = GetRegistry();
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.m_Tracking.RunTrack = m_runTrack;
        reg.m_Tracking.TrackAppPath = m_trackAppPath;
        // Saving happens inside the same lock as the writes, so the settings are stored as one
        // consistent pair.
        reg.SaveTracking();
    }
    CMailBot bot;
    // The dates are read straight from the pickers, since no validator binds them.
    bot.RequestReport(m_fromDate->GetValue(), m_toDate->GetValue());
    EndModal(wxID_OK);
}
