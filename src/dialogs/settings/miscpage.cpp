/*
 * Builds the Misc settings page: transfer options with their update interval, keep-alive and
 * auto-terminate timing, and a choice of relaying mail by network address or by domain, each with
 * one field. Controls are bound to fields of m_core, except the address button, which is bound to
 * the page's own m_relayByAddress flag, kept opposite to m_core.relayByDomain. Changing a gating
 * check or radio button reads the window into m_core, and UpdateControls re-enables fields from
 * those members. Checking and saving go through the shared settings-page helpers.
 */
#include "dialogs/settings/miscpage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/settings/settingspage.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CMiscPage, wxPanel);

// The restart check and the number fields have no handler: they enable nothing and are read when
// the page is saved.
wxBEGIN_EVENT_TABLE(CMiscPage, wxPanel)
    EVT_CHECKBOX(ID_AUTOMATIC, CMiscPage::OnControlChanged)
    EVT_CHECKBOX(ID_KEEPALIVE, CMiscPage::OnControlChanged)
    EVT_CHECKBOX(ID_TERMINATE, CMiscPage::OnControlChanged)
    EVT_RADIOBUTTON(ID_RELAY_ADDRESS_MODE, CMiscPage::OnControlChanged)
    EVT_RADIOBUTTON(ID_RELAY_DOMAIN_MODE, CMiscPage::OnControlChanged)
    EVT_TEXT(ID_INTERVAL, CMiscPage::OnIntervalText)
wxEND_EVENT_TABLE()

CMiscPage::CMiscPage(wxWindow* parent, wxWindowID id) { CreateSettingsPage(*this, parent, id); }

void CMiscPage::CreateControls(wxBoxSizer* top)
{
    auto* options = AddBox(this, top, "Options");
    AddCheck(this, options, ID_RESTART, "Automatically restart downloads on reconnect", &m_core.restartDownloads);
    AddCheck(this, options, ID_AUTOMATIC, "Enable automatic transfers", &m_core.automaticTransfers);
    auto* grid = new wxFlexGridSizer(2, 4, 6);
    grid->Add(new wxStaticText(this, ID_INTERVAL_LABEL, _("Update interval(min):")), 0,
              wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    // Preset minutes. The combo is editable, so any text can be typed, and it is stored as text in
    // m_core.intervalText.
    const wxString intervals[] = {"5", "10", "15", "20", "30", "60", "90", "120", "180", "360", "720", "1440"};
    auto* interval = new wxComboBox(this, ID_INTERVAL, wxEmptyString, wxDefaultPosition, wxSize(90, -1), 12, intervals,
                                    wxCB_DROPDOWN);
    interval->SetValidator(wxGenericValidator(&m_core.intervalText));
    grid->Add(interval, 0);
    // The check and its field share a grid row: the check sits in the label column with its number
    // field beside it.
    AddCheck(this, grid, ID_KEEPALIVE, "While paused send net keep alive ping every(sec)", &m_core.keepAlive);
    auto* seconds = new wxTextCtrl(this, ID_KEEPALIVE_SECONDS, wxEmptyString, wxDefaultPosition, wxSize(90, -1));
    BindNumber(seconds, &m_core.keepAliveSeconds);
    grid->Add(seconds, 0);
    AddCheck(this, grid, ID_TERMINATE, "Pause should auto-terminate after(min)", &m_core.autoTerminate);
    auto* minutes = new wxTextCtrl(this, ID_TERMINATE_MINUTES, wxEmptyString, wxDefaultPosition, wxSize(90, -1));
    BindNumber(minutes, &m_core.terminateMinutes);
    grid->Add(minutes, 0);
    options->Add(grid, 0, wxEXPAND | wxLEFT, 20);

    auto* relay = AddBox(this, top, "Mail Relay Control");
    // Each way to relay: its button, what it means and its one field.
    auto mode = [&](wxRadioButton* button, bool* chosen, const char* note, const TextRow& field) {
        button->SetValidator(wxGenericValidator(chosen));
        relay->Add(button, 0, wxALL, 4);
        auto* text = new wxStaticText(this, wxID_STATIC, wxGetTranslation(note));
        text->Wrap(300);
        relay->Add(text, 0, wxALL, 4);
        auto* row = new wxFlexGridSizer(2, 4, 6);
        row->AddGrowableCol(1);
        AddTextRows(this, row, {field});
        relay->Add(row, 0, wxEXPAND | wxALL, 4);
    };
    // The first button starts the radio group; it is bound to m_relayByAddress, not to m_core.
    mode(new wxRadioButton(this, ID_RELAY_ADDRESS_MODE, _("Relay by network address"), wxDefaultPosition, wxDefaultSize,
                           wxRB_GROUP),
         &m_relayByAddress,
         "Enter the network address for computers allowed to relay mail via this server. Enter 0.0.0.0 to disable "
         "mail relay and allow mail to be sourced from the local computer only.",
         {"Network Address:", ID_RELAY_ADDRESS, &m_core.relayAddress});
    mode(new wxRadioButton(this, ID_RELAY_DOMAIN_MODE, _("Relay by domain")), &m_core.relayByDomain,
         "Enter the name of the domain allowed to relay through this server. Relay users must have mail accounts or "
         "an alias to a valid account on this server.",
         {"Domain:", ID_DOMAIN, &m_core.domain});
}

bool CMiscPage::LoadPage()
{
    m_core.Load();
    // The address button's flag is derived before the transfer, so exactly one relay button is
    // set.
    m_relayByAddress = !m_core.relayByDomain;
    TransferDataToWindow();
    UpdateControls();
    return true;
}

void CMiscPage::UpdateControls()
{
    const bool automatic = m_core.automaticTransfers;
    // Only the field of the chosen relay mode is enabled.
    FindWindow(ID_RELAY_ADDRESS)->Enable(!m_core.relayByDomain);
    FindWindow(ID_DOMAIN)->Enable(m_core.relayByDomain);
    for (int id : {ID_INTERVAL_LABEL, ID_INTERVAL, ID_KEEPALIVE, ID_TERMINATE})
        FindWindow(id)->Enable(automatic);
    // A number field stays disabled unless automatic transfers and its own check are both on. For
    // example, with automatic on and keep-alive off, the seconds field is disabled.
    FindWindow(ID_KEEPALIVE_SECONDS)->Enable(automatic && m_core.keepAlive);
    FindWindow(ID_TERMINATE_MINUTES)->Enable(automatic && m_core.autoTerminate);
}

// Also sent while the members are transferred into the controls: it must
// not read the controls back.
void CMiscPage::OnIntervalText(wxCommandEvent&) { UpdateControls(); }

void CMiscPage::OnControlChanged(wxCommandEvent&)
{
    // Reads every control into m_core, so the gating members are current before enabling.
    TransferDataFromWindow();
    UpdateControls();
}

wxString CMiscPage::CheckPage() { return CheckCorePage(*this); }

bool CMiscPage::SavePage() { return SaveCheckedPage(*this); }
