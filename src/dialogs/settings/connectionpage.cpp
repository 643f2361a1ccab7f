/*
 * Builds the Connection settings page and keeps its controls and the page model m_core in step.
 * CreateControls binds each control to a field of m_core (or, for the profile list, to
 * m_profileIndex), so that TransferDataFromWindow and TransferDataToWindow copy values between the
 * two. Every handler that changes data reads the window into m_core first, lets m_core do the
 * work, and then writes the result back. UpdateControls re-runs the enable rules after any change
 * they depend on. FillChoices rebuilds the three lists whenever m_core may have rebuilt them.
 */
#include "dialogs/settings/connectionpage.h"

#include <tuple>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>

#include "dialogs/settings/settingspage.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CConnectionPage, wxPanel);

// The location and type choices share one handler, because each can change the enable rules. The
// Delete button's state comes from an update-UI handler rather than from UpdateControls.
wxBEGIN_EVENT_TABLE(CConnectionPage, wxPanel)
    EVT_CHOICE(ID_PROFILE, CConnectionPage::OnProfileSelected)
    EVT_BUTTON(ID_DELETE, CConnectionPage::OnDeleteClick)
    EVT_UPDATE_UI(ID_DELETE, CConnectionPage::OnUpdateDelete)
    EVT_BUTTON(ID_SAVE, CConnectionPage::OnSaveClick)
    EVT_CHECKBOX(ID_DIAL_OVERRIDE, CConnectionPage::OnDialOverrideClick)
    EVT_BUTTON(ID_DEFAULT_PHONE, CConnectionPage::OnDefaultPhoneClick)
    EVT_CHECKBOX(ID_IP_OVERRIDE, CConnectionPage::OnIpOverrideClick)
    EVT_BUTTON(ID_DEFAULT_HOST, CConnectionPage::OnDefaultHostClick)
    EVT_CHOICE(ID_LOCATION, CConnectionPage::OnConnectionChoice)
    EVT_CHOICE(ID_TYPE, CConnectionPage::OnConnectionChoice)
    EVT_CHECKBOX(ID_PERSIST, CConnectionPage::OnPersistClick)
wxEND_EVENT_TABLE()

CConnectionPage::CConnectionPage(wxWindow* parent, wxWindowID id) { CreateSettingsPage(*this, parent, id); }

// In each AddGroup call, the number after the title is the column count. Every row fills exactly
// that many cells, which is why rows in the three-column groups end with a button or a spacer, and
// each check row in the two-column group adds a spacer.
void CConnectionPage::CreateControls(wxBoxSizer* top)
{
    // A labelled field 23 characters wide, the third column left empty.
    auto fieldRow = [&](wxSizer* grid, const char* label, int labelId, int id, wxString* value, long style) {
        AddLabel(this, grid, label, labelId);
        AddShortText(this, grid, id, value, 23, style);
        grid->AddSpacer(0);
    };
    // A check that lets the field beside it override the default, which
    // the button puts back.
    auto overrideRow = [&](wxSizer* grid, int checkId, const char* text, bool* on, int id, wxString* value,
                           int defaultId) {
        AddCheck(this, grid, checkId, text, on);
        AddShortText(this, grid, id, value, 23);
        AddButton(this, grid, defaultId, "Default", wxBU_EXACTFIT);
    };

    auto* profile = AddGroup(this, top, "Profile", 3, 3);
    AddLabel(this, profile, "Active Profile:");
    // The list starts empty and FillChoices fills it. Its selection is bound to m_profileIndex, a
    // page-side index, instead of to a field of m_core.
    m_profileChoice = AddChoice(this, profile, ID_PROFILE, {}, &m_profileIndex);
    AddButton(this, profile, ID_DELETE, "Delete", wxBU_EXACTFIT);
    AddLabel(this, profile, "Save Profile To:");
    // saveAsName doubles as the name of the shown profile: ShowProfile sets it to that profile's
    // name, or to empty for the Default group.
    AddShortText(this, profile, ID_SAVE_AS, &m_core.saveAsName, 30);
    AddButton(this, profile, ID_SAVE, "Save", wxBU_EXACTFIT);

    auto* isp = AddGroup(this, top, "ISP Account Information", 3, 3);
    fieldRow(isp, "User Name:", ID_USER_LABEL, ID_USER, &m_core.userName, 0);
    fieldRow(isp, "Password:", ID_PASSWORD_LABEL, ID_PASSWORD, &m_core.password, wxTE_PASSWORD);
    overrideRow(isp, ID_DIAL_OVERRIDE, " Dial Override:", &m_core.dialOverride, ID_PHONE, &m_core.phone,
                ID_DEFAULT_PHONE);

    auto* ip = AddGroup(this, top, "IP Dialer Connection Parameters", 3, 3);
    fieldRow(ip, "Device Password:", ID_DEVICE_PASSWORD_LABEL, ID_DEVICE_PASSWORD, &m_core.devPassword, wxTE_PASSWORD);
    overrideRow(ip, ID_IP_OVERRIDE, "IP Host:Port Override:", &m_core.ipOverride, ID_HOST_PORT, &m_core.hostPort,
                ID_DEFAULT_HOST);

    auto* conn = AddGroup(this, top, "Connection Information", 2, 3);
    AddLabel(this, conn, "Default Connection:");
    m_locationChoice = AddChoice(this, conn, ID_LOCATION, {}, &m_core.locationIndex);
    AddLabel(this, conn, "Type:");
    m_typeChoice = AddChoice(this, conn, ID_TYPE, {}, &m_core.typeIndex);

    auto* params = AddGroup(this, top, "Connection Parameters", 2, 3);
    // The three checks share one loop. Each check is followed by a spacer so that it fills both
    // columns of the row.
    for (auto [id, text, value] :
         {std::tuple<int, const char*, bool*>{ID_LEAVE_OPEN, "Leave network connection active when done",
                                              &m_core.leaveOpen},
          {ID_USE_IF_OPEN, "Use another connection if already open", &m_core.useIfOpen},
          {ID_PERSIST, "Persist with connections until transfer completes or num times", &m_core.persist}}) {
        AddCheck(this, params, id, text, value);
        params->AddSpacer(0);
    }
    // These labels carry ids so that UpdateControls can grey them together with their fields.
    AddLabel(this, params, "Number of times to attempt connection:", ID_ATTEMPTS_LABEL);
    AddNumber(this, params, ID_ATTEMPTS, &m_core.attempts);
    AddLabel(this, params, "Seconds to wait between connections:", ID_SECS_LABEL);
    AddNumber(this, params, ID_SECS, &m_core.secs);
}

// FillChoices is called after anything that may rebuild m_core's lists (load, profile select,
// delete, save-as). Clear drops the old entries before the new ones are appended.
void CConnectionPage::FillChoices()
{
    auto fill = [](wxChoice* choice, const std::vector<wxString>& items) {
        choice->Clear();
        for (const wxString& item : items)
            choice->Append(item);
    };
    fill(m_profileChoice, m_core.ProfileChoices());
    fill(m_locationChoice, m_core.Locations());
    fill(m_typeChoice, m_core.TypeNames());
    // The toolkit asserts on an index outside a choice.
    auto clamp = [](int& index, wxChoice* choice) {
        // Only the upper bound is checked, and -1 means no selection. For example, with 3 types
        // and a stored typeIndex of 5, the choice shows nothing.
        if (index >= static_cast<int>(choice->GetCount()))
            index = -1;
    };
    clamp(m_core.locationIndex, m_locationChoice);
    clamp(m_core.typeIndex, m_typeChoice);
    clamp(m_profileIndex, m_profileChoice);
}

// The order matters. Load must come first, because ShowProfile builds the lists that FillChoices
// shows. TransferDataToWindow must come before UpdateControls, which starts by reading the window
// back; without it, empty controls would overwrite the loaded values. Index 0 is the Default
// entry, which ProfileChoices always puts first.
bool CConnectionPage::LoadPage()
{
    m_core.Load();
    m_profileIndex = 0;
    FillChoices();
    TransferDataToWindow();
    UpdateControls();
    return true;
}

// UpdateControls reads the window, lets Refresh empty any override that is off and fill empty
// texts with the type's defaults, shows the result, and then applies the enable rules.
void CConnectionPage::UpdateControls()
{
    TransferDataFromWindow();
    m_core.Refresh();
    TransferDataToWindow();
    const auto e = m_core.GetEnables();
    for (int id :
         {ID_USER_LABEL, ID_USER, ID_PASSWORD_LABEL, ID_PASSWORD, ID_DIAL_OVERRIDE, ID_LEAVE_OPEN, ID_USE_IF_OPEN})
        FindWindow(id)->Enable(e.override);
    // The phone field and its Default button need both the general override and the dial override
    // check to be on.
    for (int id : {ID_PHONE, ID_DEFAULT_PHONE})
        FindWindow(id)->Enable(e.override && m_core.dialOverride);
    for (int id : {ID_DEVICE_PASSWORD_LABEL, ID_DEVICE_PASSWORD, ID_IP_OVERRIDE})
        FindWindow(id)->Enable(e.ipdial);
    for (int id : {ID_HOST_PORT, ID_DEFAULT_HOST})
        FindWindow(id)->Enable(e.ipdial && m_core.ipOverride);
    // The attempts and wait rows follow the persist check alone, regardless of connection type.
    for (int id : {ID_ATTEMPTS_LABEL, ID_ATTEMPTS, ID_SECS_LABEL, ID_SECS})
        FindWindow(id)->Enable(m_core.persist);
}

wxString CConnectionPage::CheckPage() { return CheckCorePage(*this); }

// On a refusal, SavePage returns false and copies nothing back to the window. On success, writing
// back shows the trimmed user name and password that Collect stored in the page values.
bool CConnectionPage::SavePage()
{
    TransferDataFromWindow();
    if (ShowRefusal(*this, m_core.Save()))
        return false;
    TransferDataToWindow();
    return true;
}

void CConnectionPage::OnProfileSelected(wxCommandEvent&)
{
    // Reading the window first means a failed select (Default or an unknown name) keeps whatever
    // was typed.
    TransferDataFromWindow();
    if (!m_core.SelectProfile(m_profileChoice->GetStringSelection()))
        return;
    // ShowProfile rebuilds the type and location lists, so they are refilled here. The profile is
    // then found by saveAsName, which now holds its name; wxNOT_FOUND leaves no selection.
    FillChoices();
    m_profileIndex = m_profileChoice->FindString(m_core.saveAsName);
    TransferDataToWindow();
    UpdateControls();
}

// The profile is removed only from memory. The file is rewritten on Save or Save Profile. The
// fields keep showing the deleted profile's values, and the list falls back to the Default entry.
void CConnectionPage::OnDeleteClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    if (!m_core.DeleteProfile(m_profileChoice->GetStringSelection()))
        return;
    m_profileIndex = 0;
    FillChoices();
    TransferDataToWindow();
}

void CConnectionPage::OnUpdateDelete(wxUpdateUIEvent& event)
{
    // With no selection, the selection string is empty, so Delete stays enabled; DeleteProfile
    // then finds no such profile and does nothing.
    event.Enable(m_profileChoice->GetStringSelection() != CConnectionPageCore::kDefault);
}

// On success, the saved name is selected in the refilled list. A new name was appended, so it sits
// at its position in profiles plus 1 (for Default). If the name is not found, the previous index
// is kept.
void CConnectionPage::OnSaveClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    if (ShowRefusal(*this, m_core.SaveProfileAs()))
        return;
    const int selected = m_profileIndex;
    FillChoices();
    const int found = m_profileChoice->FindString(m_core.saveAsName);
    m_profileIndex = found == wxNOT_FOUND ? selected : found;
    TransferDataToWindow();
}

// Each of these changes can alter the enable rules or the override texts, so all four re-run
// UpdateControls.
void CConnectionPage::OnDialOverrideClick(wxCommandEvent&) { UpdateControls(); }
void CConnectionPage::OnIpOverrideClick(wxCommandEvent&) { UpdateControls(); }
void CConnectionPage::OnConnectionChoice(wxCommandEvent&) { UpdateControls(); }
void CConnectionPage::OnPersistClick(wxCommandEvent&) { UpdateControls(); }

// Reading the window first keeps the user's other edits, which the transfer back would otherwise
// overwrite with stale values.
void CConnectionPage::OnDefaultPhoneClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    m_core.DefaultPhone();
    TransferDataToWindow();
}

void CConnectionPage::OnDefaultHostClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    m_core.DefaultHostPort();
    TransferDataToWindow();
}
