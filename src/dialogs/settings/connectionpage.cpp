#include "dialogs/settings/connectionpage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/settings/settingspage.h"
#include "gui/dialogframe.h"

wxIMPLEMENT_DYNAMIC_CLASS(CConnectionPage, wxPanel);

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

CConnectionPage::CConnectionPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    CreateSettingsPage(*this, parent, id, pos, size, style);
}

void CConnectionPage::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto box = [&](const char* title, int columns) {
        auto* b = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation(title));
        auto* grid = new wxFlexGridSizer(columns, 4, 6);
        b->Add(grid, 0, wxALL, 2);
        top->Add(b, 0, wxEXPAND | wxALL, 3);
        return grid;
    };
    auto label = [&](wxSizer* s, const char* text, int id = wxID_STATIC) {
        s->Add(new wxStaticText(this, id, wxGetTranslation(text)), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    };
    auto text = [&](wxSizer* s, int id, wxString* value, int width, long style = 0) {
        auto* field = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(width, -1), style);
        field->SetValidator(wxTextValidator(wxFILTER_NONE, value));
        s->Add(field, 0, wxALIGN_CENTER_VERTICAL);
    };
    auto number = [&](wxSizer* s, int id, int* value) {
        auto* field = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(60, -1));
        field->SetValidator(wxGenericValidator(value));
        s->Add(field, 0, wxALIGN_CENTER_VERTICAL);
    };
    auto check = [&](wxSizer* s, int id, const char* text, bool* value) {
        auto* c = new wxCheckBox(this, id, wxGetTranslation(text));
        c->SetValidator(wxGenericValidator(value));
        s->Add(c, 0, wxALIGN_CENTER_VERTICAL);
    };
    auto button = [&](wxSizer* s, int id, const char* text) {
        s->Add(new wxButton(this, id, wxGetTranslation(text), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT), 0,
               wxALIGN_CENTER_VERTICAL);
    };

    auto* profile = box("Profile", 3);
    label(profile, "Active Profile:");
    m_profileChoice = new wxChoice(this, ID_PROFILE);
    m_profileChoice->SetValidator(wxGenericValidator(&m_profileIndex));
    profile->Add(m_profileChoice, 0, wxEXPAND);
    button(profile, ID_DELETE, "Delete");
    label(profile, "Save Profile To:");
    text(profile, ID_SAVE_AS, &m_core.saveAsName, 250);
    button(profile, ID_SAVE, "Save");

    auto* isp = box("ISP Account Information", 3);
    label(isp, "User Name:", ID_USER_LABEL);
    text(isp, ID_USER, &m_core.userName, 200);
    isp->AddSpacer(0);
    label(isp, "Password:", ID_PASSWORD_LABEL);
    text(isp, ID_PASSWORD, &m_core.password, 200, wxTE_PASSWORD);
    isp->AddSpacer(0);
    check(isp, ID_DIAL_OVERRIDE, " Dial Override:", &m_core.dialOverride);
    text(isp, ID_PHONE, &m_core.phone, 200);
    button(isp, ID_DEFAULT_PHONE, "Default");

    auto* ip = box("IP Dialer Connection Parameters", 3);
    label(ip, "Device Password:", ID_DEVICE_PASSWORD_LABEL);
    text(ip, ID_DEVICE_PASSWORD, &m_core.devPassword, 200, wxTE_PASSWORD);
    ip->AddSpacer(0);
    check(ip, ID_IP_OVERRIDE, "IP Host:Port Override:", &m_core.ipOverride);
    text(ip, ID_HOST_PORT, &m_core.hostPort, 200);
    button(ip, ID_DEFAULT_HOST, "Default");

    auto* conn = box("Connection Information", 2);
    label(conn, "Default Connection:");
    m_locationChoice = new wxChoice(this, ID_LOCATION);
    m_locationChoice->SetValidator(wxGenericValidator(&m_core.locationIndex));
    conn->Add(m_locationChoice, 0, wxEXPAND);
    label(conn, "Type:");
    m_typeChoice = new wxChoice(this, ID_TYPE);
    m_typeChoice->SetValidator(wxGenericValidator(&m_core.typeIndex));
    conn->Add(m_typeChoice, 0, wxEXPAND);

    auto* params = box("Connection Parameters", 2);
    check(params, ID_LEAVE_OPEN, "Leave network connection active when done", &m_core.leaveOpen);
    params->AddSpacer(0);
    check(params, ID_USE_IF_OPEN, "Use another connection if already open", &m_core.useIfOpen);
    params->AddSpacer(0);
    check(params, ID_PERSIST, "Persist with connections until transfer completes or num times", &m_core.persist);
    params->AddSpacer(0);
    label(params, "Number of times to attempt connection:", ID_ATTEMPTS_LABEL);
    number(params, ID_ATTEMPTS, &m_core.attempts);
    label(params, "Seconds to wait between connections:", ID_SECS_LABEL);
    number(params, ID_SECS, &m_core.secs);
}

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
        if (index >= static_cast<int>(choice->GetCount()))
            index = -1;
    };
    clamp(m_core.locationIndex, m_locationChoice);
    clamp(m_core.typeIndex, m_typeChoice);
    clamp(m_profileIndex, m_profileChoice);
}

bool CConnectionPage::LoadPage()
{
    m_core.Load();
    m_profileIndex = 0;
    FillChoices();
    TransferDataToWindow();
    UpdateControls();
    return true;
}

void CConnectionPage::UpdateControls()
{
    TransferDataFromWindow();
    m_core.Refresh();
    TransferDataToWindow();
    const auto e = m_core.GetEnables();
    for (int id :
         {ID_USER_LABEL, ID_USER, ID_PASSWORD_LABEL, ID_PASSWORD, ID_DIAL_OVERRIDE, ID_LEAVE_OPEN, ID_USE_IF_OPEN})
        FindWindow(id)->Enable(e.override);
    for (int id : {ID_PHONE, ID_DEFAULT_PHONE})
        FindWindow(id)->Enable(e.override && m_core.dialOverride);
    for (int id : {ID_DEVICE_PASSWORD_LABEL, ID_DEVICE_PASSWORD, ID_IP_OVERRIDE})
        FindWindow(id)->Enable(e.ipdial);
    for (int id : {ID_HOST_PORT, ID_DEFAULT_HOST})
        FindWindow(id)->Enable(e.ipdial && m_core.ipOverride);
    for (int id : {ID_ATTEMPTS_LABEL, ID_ATTEMPTS, ID_SECS_LABEL, ID_SECS})
        FindWindow(id)->Enable(m_core.persist);
}

wxString CConnectionPage::CheckPage()
{
    TransferDataFromWindow();
    return m_core.Check();
}

bool CConnectionPage::SavePage()
{
    TransferDataFromWindow();
    if (ShowRefusal(m_core.Save()))
        return false;
    TransferDataToWindow();
    return true;
}

void CConnectionPage::OnProfileSelected(wxCommandEvent&)
{
    TransferDataFromWindow();
    if (!m_core.SelectProfile(m_profileChoice->GetStringSelection()))
        return;
    FillChoices();
    m_profileIndex = m_profileChoice->FindString(m_core.saveAsName);
    TransferDataToWindow();
    UpdateControls();
}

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
    event.Enable(m_profileChoice->GetStringSelection() != CConnectionPageCore::kDefault);
}

void CConnectionPage::OnSaveClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    if (ShowRefusal(m_core.SaveProfileAs()))
        return;
    const int selected = m_profileIndex;
    FillChoices();
    const int found = m_profileChoice->FindString(m_core.saveAsName);
    m_profileIndex = found == wxNOT_FOUND ? selected : found;
    TransferDataToWindow();
}

void CConnectionPage::OnDialOverrideClick(wxCommandEvent&) { UpdateControls(); }
void CConnectionPage::OnIpOverrideClick(wxCommandEvent&) { UpdateControls(); }
void CConnectionPage::OnConnectionChoice(wxCommandEvent&) { UpdateControls(); }
void CConnectionPage::OnPersistClick(wxCommandEvent&) { UpdateControls(); }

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
