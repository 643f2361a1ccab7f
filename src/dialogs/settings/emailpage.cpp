/*
 * Builds the mail settings page, with each control bound to a field of m_core so that
 * TransferDataFromWindow and TransferDataToWindow copy values between them. Two enable rules
 * follow the data: transparent mode enables the send-only and silent checks and greys the run
 * choice, and only the second client choice enables the path field and its browse button. LoadPage
 * loads m_core, shows it, and then applies both rules. Handlers read the window before applying a
 * rule, and saving goes through SaveCheckedPage.
 */
#include "dialogs/settings/emailpage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/settings/settingspage.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CEmailPage, wxPanel);

// Both radio boxes share one handler, which re-applies the path rule.
wxBEGIN_EVENT_TABLE(CEmailPage, wxPanel)
    EVT_CHECKBOX(ID_CONCURRENT, CEmailPage::OnConcurrentClick)
    EVT_CHECKBOX(ID_TRANSPARENT, CEmailPage::OnTransparentClick)
    EVT_RADIOBOX(ID_RUN_CHOICE, CEmailPage::OnChoiceChanged)
    EVT_RADIOBOX(ID_CLIENT, CEmailPage::OnChoiceChanged) EVT_BUTTON(ID_BROWSE, CEmailPage::OnBrowseClick)
wxEND_EVENT_TABLE()

CEmailPage::CEmailPage(wxWindow* parent, wxWindowID id) { CreateSettingsPage(*this, parent, id); }

void CEmailPage::CreateControls(wxBoxSizer* top)
{
    auto* options = AddBox(this, top, "Mail Options");
    AddCheck(this, options, ID_CONCURRENT, "Send and Receive mail concurrently", &m_core.concurrent);
    AddCheck(this, options, ID_HIDE, "Hide application to system tray when done transfering mail",
             &m_core.hideWhenDone);
    AddCheck(this, options, ID_TRANSPARENT, "Transparent mode", &m_core.transparent);
    // The two checks that depend on transparent mode sit in their own sizer, indented 20 pixels
    // beneath it.
    auto* indented = new wxBoxSizer(wxVERTICAL);
    AddCheck(this, indented, ID_SEND_ONLY, "Send only when checking mail", &m_core.sendOnlyWhenChecking);
    AddCheck(this, indented, ID_SILENT, "Do work silently", &m_core.silent);
    options->Add(indented, 0, wxLEFT, 20);

    auto* launch = AddBox(this, top, "Mail Launch Options");
    const wxString runChoices[] = {_("&Don't Run Application"), _("&Run Application")};
    // Two choices in two columns form a single row. The validator binds the selected position to
    // runChoice.
    auto* run = new wxRadioBox(this, ID_RUN_CHOICE, _("After Download Launch Options"), wxDefaultPosition,
                               wxDefaultSize, 2, runChoices, 2, wxRA_SPECIFY_COLS);
    run->SetValidator(wxGenericValidator(&m_core.runChoice));
    launch->Add(run, 0, wxEXPAND | wxALL, 4);
    const wxString clients[] = {_("System default mail application"), _("Selected mail application"), _("iScribe"),
                                _("Thunderbird")};
    // Four choices in two rows. Position 1 is the only one that enables the path and browse
    // controls.
    auto* client = new wxRadioBox(this, ID_CLIENT, _("Preferred Mail Client"), wxDefaultPosition, wxDefaultSize, 4,
                                  clients, 2, wxRA_SPECIFY_ROWS);
    client->SetValidator(wxGenericValidator(&m_core.clientIndex));
    launch->Add(client, 0, wxEXPAND | wxALL, 4);
    auto* path = new wxBoxSizer(wxHORIZONTAL);
    path->Add(new wxStaticText(this, wxID_STATIC, _("App Path:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    auto* field = new wxTextCtrl(this, ID_APP_PATH);
    field->SetValidator(wxTextValidator(wxFILTER_NONE, &m_core.programPath));
    path->Add(field, 1, wxALIGN_CENTER_VERTICAL);
    path->Add(new wxButton(this, ID_BROWSE, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT), 0,
              wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    launch->Add(path, 0, wxEXPAND | wxALL, 4);

    auto* servers = AddBox(this, top, "Mail Server Options");
    // Three columns per row: the label, the port field and the log check, with a 4-pixel vertical
    // and 8-pixel horizontal gap.
    auto* grid = new wxFlexGridSizer(3, 4, 8);
    auto port = [&](const char* label, int id, NumberText* value, int logId, const char* log, bool* logValue) {
        AddLabel(this, grid, label);
        auto* field = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(80, -1));
        BindNumber(field, value);
        grid->Add(field, 0, wxALIGN_CENTER_VERTICAL);
        AddCheck(this, grid, logId, log, logValue);
    };
    port("POP3 Port #:", ID_POP3_PORT, &m_core.pop3Port, ID_POP_LOG, "Enable POP Log", &m_core.popLog);
    port("SMTP Port #:", ID_SMTP_PORT, &m_core.smtpPort, ID_SMTP_LOG, "Enable SMTP Log", &m_core.smtpLog);
    servers->Add(grid, 0, wxALL, 4);
}

// TransparentRule reads the window back, which is harmless right after the write. PathRule uses
// the clientIndex that was just loaded.
bool CEmailPage::LoadPage()
{
    m_core.Load();
    TransferDataToWindow();
    TransparentRule();
    PathRule();
    return true;
}

// Reads the window first, so that a click on the box is seen. This reads every field, not only the
// check.
void CEmailPage::TransparentRule()
{
    TransferDataFromWindow();
    FindWindow(ID_SEND_ONLY)->Enable(m_core.transparent);
    FindWindow(ID_SILENT)->Enable(m_core.transparent);
    FindWindow(ID_RUN_CHOICE)->Enable(!m_core.transparent);
}

// Does not read the window itself, so callers must transfer first for clientIndex to be current.
void CEmailPage::PathRule()
{
    FindWindow(ID_APP_PATH)->Enable(m_core.clientIndex == 1);
    FindWindow(ID_BROWSE)->Enable(m_core.clientIndex == 1);
}

wxString CEmailPage::CheckPage() { return CheckCorePage(*this); }

bool CEmailPage::SavePage() { return SaveCheckedPage(*this); }

void CEmailPage::OnConcurrentClick(wxCommandEvent& event)
{
    // Only checking the box warns; unchecking does nothing. The box stays checked after the
    // message.
    if (event.IsChecked())
        ShowMessageBox("Please confirm that your device supports duplex operation before enabling this feature.\r\n\r\n"
                       "Pactor/Vexa users should not enable this feature. Pactor is a SIMPLEX only protocol.");
}

void CEmailPage::OnTransparentClick(wxCommandEvent&) { TransparentRule(); }

void CEmailPage::OnChoiceChanged(wxCommandEvent&)
{
    TransferDataFromWindow();
    PathRule();
}

// Reads the window first so that other edits survive the transfer back. Cancelling leaves the path
// unchanged.
void CEmailPage::OnBrowseClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    // Linux programs have no ".exe", mostly no dot at all.
    wxFileDialog dialog(this, "Browse for Application", wxEmptyString, wxEmptyString, "All files (*)|*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return;
    m_core.programPath = ChosenPath(dialog);
    TransferDataToWindow();
}
