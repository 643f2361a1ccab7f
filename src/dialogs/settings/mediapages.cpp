/*
 * Implements three settings panels: mail filtering, image resampling, and blog and social-network
 * accounts. Each panel builds its controls in CreateControls, binds them with validators to fields
 * of its m_core, and loads the stored values at once in Create. Loading runs m_core.Load and then
 * transfers the fields into the controls. Saving transfers them back and calls m_core.Save; the
 * image page first runs m_core.Check and refuses to save when it returns a message. Check boxes
 * and radio buttons that gate other controls read the window back into m_core and then re-enable
 * the dependent controls by id.
 */
#include "dialogs/settings/mediapages.h"

#include <wx/button.h>
#include <wx/checkbox.h>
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

namespace {

void PageMessage(const wxString& text) { wxMessageBox(text, "Message", wxOK | wxCENTRE); }

// Adds a translated check box bound to value, with a 4-pixel border on all sides, and returns it.
wxCheckBox* AddCheck(wxWindow* page, wxSizer* s, int id, const char* text, bool* value)
{
    auto* c = new wxCheckBox(page, id, wxGetTranslation(text));
    c->SetValidator(wxGenericValidator(value));
    s->Add(c, 0, wxALL, 4);
    return c;
}

// Adds a 250-pixel-wide text field bound to value with no character filter. It takes proportion 1,
// so it stretches when placed in a growable grid column.
wxTextCtrl* AddText(wxWindow* page, wxSizer* s, int id, wxString* value, long style = 0)
{
    auto* field = new wxTextCtrl(page, id, wxEmptyString, wxDefaultPosition, wxSize(250, -1), style);
    field->SetValidator(wxTextValidator(wxFILTER_NONE, value));
    s->Add(field, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    return field;
}

// Adds a right-aligned translated label. Passing an id lets the page find the label and disable it
// later.
void AddLabel(wxWindow* page, wxSizer* s, const char* text, int id = wxID_STATIC)
{
    s->Add(new wxStaticText(page, id, wxGetTranslation(text)), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
}

} // namespace

// ---------------------------------------------------------------- Mail Filtering

wxIMPLEMENT_DYNAMIC_CLASS(CFilterPage, wxPanel);

// Only the restrict check and the three list buttons have handlers; the other controls are read
// when the page is saved.
wxBEGIN_EVENT_TABLE(CFilterPage, wxPanel) EVT_CHECKBOX(ID_RESTRICT, CFilterPage::OnRestrictClick)
    EVT_BUTTON(ID_ADD, CFilterPage::OnAddClick) EVT_BUTTON(ID_DELETE, CFilterPage::OnDeleteClick)
        EVT_BUTTON(ID_DELETE_ALL, CFilterPage::OnDeleteAllClick) wxEND_EVENT_TABLE()

            CFilterPage::CFilterPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                     long style)
{
    // Two-step creation: the default constructor leaves the window to a later Create.
    Create(parent, id, pos, size, style);
}

bool CFilterPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    // Set before the panel is created, so validator transfers also descend into nested child
    // windows.
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    wxPanel::Create(parent, id, pos, size, style, "panel");
    CreateControls();
    GetSizer()->SetSizeHints(this);
    // LoadPage must follow CreateControls, because it looks up controls by id.
    LoadPage();
    return true;
}

void CFilterPage::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* incoming = new wxStaticBoxSizer(wxVERTICAL, this, _("Incoming Mail Filters"));
    const wxString choices[] = {_("&Send notifications to everyone"), _("&Send notifications to primary accounts only"),
                                _("&Send notifications to no one")};
    m_notify = new wxRadioBox(this, ID_NOTIFY, _("BigMail Notifications"), wxDefaultPosition, wxDefaultSize, 3, choices,
                              1, wxRA_SPECIFY_COLS);
    // The selection index of the radio box is the stored notice mode, 0..2.
    m_notify->SetValidator(wxGenericValidator(&m_core.bigMailNotify));
    incoming->Add(m_notify, 0, wxEXPAND | wxALL, 4);
    top->Add(incoming, 0, wxEXPAND | wxALL, 4);

    auto* outgoing = new wxStaticBoxSizer(wxVERTICAL, this, _("Outgoing Mail Filters"));
    AddCheck(this, outgoing, ID_ALLOW_PLUS,
             "Allow users to bypass outgoing size filter by appending +bigmail to address",
             &m_core.allowPlusBigmailOnSend);
    AddCheck(this, outgoing, ID_RESTRICT, "Restrict outgoing e-mail to the following addresses",
             &m_core.useWhitelistOnSend);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // wxLB_SORT keeps the entries sorted as they are added, so Add inserts in order and SavePage
    // reads them back sorted.
    m_list = new wxListBox(this, ID_LIST, wxDefaultPosition, wxSize(250, 120), 0, nullptr,
                           wxLB_SINGLE | wxLB_SORT | wxLB_HSCROLL);
    row->Add(m_list, 1, wxEXPAND | wxRIGHT, 6);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    // One button per id; these ids match the event table and EnableList.
    for (auto [id, text] :
         {std::pair<int, const char*>{ID_ADD, "Add"}, {ID_DELETE, "Delete"}, {ID_DELETE_ALL, "Delete All"}})
        buttons->Add(new wxButton(this, id, wxGetTranslation(text)), 0, wxEXPAND | wxBOTTOM, 4);
    row->Add(buttons, 0);
    outgoing->Add(row, 1, wxEXPAND | wxALL, 4);
    top->Add(outgoing, 1, wxEXPAND | wxALL, 4);
}

bool CFilterPage::LoadPage()
{
    m_core.Load();
    // Cleared first, so calling LoadPage again does not duplicate entries.
    m_list->Clear();
    for (const wxString& expression : m_core.whitelist)
        m_list->Append(expression);
    TransferDataToWindow();
    // Runs after the transfer, so the enabling follows the loaded restrict flag.
    EnableList();
    return true;
}

bool CFilterPage::SavePage()
{
    TransferDataFromWindow();
    // The list box holds the only copy of the user's edits, so the whitelist is rebuilt from it in
    // the order shown.
    m_core.whitelist.clear();
    for (unsigned i = 0; i < m_list->GetCount(); ++i)
        m_core.whitelist.push_back(m_list->GetString(i));
    m_core.Save();
    return true;
}

void CFilterPage::EnableList()
{
    // All four controls are disabled while restricting is off; their entries stay in the list.
    for (int id : {ID_LIST, ID_ADD, ID_DELETE, ID_DELETE_ALL})
        FindWindow(id)->Enable(m_core.useWhitelistOnSend);
}

void CFilterPage::OnRestrictClick(wxCommandEvent&)
{
    // Reads every control into m_core, not just the check; nothing is written until SavePage.
    TransferDataFromWindow();
    EnableList();
}

void CFilterPage::OnAddClick(wxCommandEvent&)
{
    wxTextEntryDialog dialog(this, "Expression:", "Enter E-Mail Address Expression to Match", wxEmptyString,
                             wxOK | wxCANCEL | wxCENTRE);
    // Cancel leaves the list unchanged.
    if (dialog.ShowModal() == wxID_OK)
        m_list->Append(dialog.GetValue());
}

void CFilterPage::OnDeleteClick(wxCommandEvent&)
{
    const int selected = m_list->GetSelection();
    // With no selection, nothing is deleted and the user is told to select an item first.
    if (selected == wxNOT_FOUND) {
        PageMessage("Click on an item in the list before deleting");
        return;
    }
    m_list->Delete(static_cast<unsigned>(selected));
}

// Empties only the list box; the file changes when the page is saved.
void CFilterPage::OnDeleteAllClick(wxCommandEvent&) { m_list->Clear(); }

// ---------------------------------------------------------------- Images

wxIMPLEMENT_DYNAMIC_CLASS(CImageResample, wxPanel);

// Only the resample check has a handler; it gates the six labels and fields below it.
wxBEGIN_EVENT_TABLE(CImageResample, wxPanel) EVT_CHECKBOX(ID_RESAMPLE,
                                                          CImageResample::OnResampleClick) wxEND_EVENT_TABLE()

    CImageResample::CImageResample(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    Create(parent, id, pos, size, style);
}

bool CImageResample::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    wxPanel::Create(parent, id, pos, size, style, "panel");
    CreateControls();
    GetSizer()->SetSizeHints(this);
    LoadPage();
    return true;
}

void CImageResample::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, _("Image Resampling and Compression Options"));
    box->Add(new wxStaticText(this, wxID_STATIC,
                              _("These options control the resizing and compression \nof images when attaching to "
                                "iScribe email, facebook, \nand Sailblog posts."),
                              wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL),
             0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    AddCheck(this, box, ID_RESAMPLE, "Resample images before sending", &m_core.resample);
    // Two columns, a label and then its control, with 4 px between rows and 6 px between columns.
    auto* grid = new wxFlexGridSizer(2, 4, 6);
    AddLabel(this, grid, "Image width in pixels", ID_WIDTH_LABEL);
    auto* width = new wxTextCtrl(this, ID_WIDTH);
    // Bound to m_core.width; CheckPage reads it back before the range check.
    width->SetValidator(wxGenericValidator(&m_core.width));
    grid->Add(width, 0);
    AddLabel(this, grid, "Max image size in KBytes", ID_MAX_LABEL);
    auto* max = new wxTextCtrl(this, ID_MAX);
    max->SetValidator(wxGenericValidator(&m_core.maxSize));
    grid->Add(max, 0);
    AddLabel(this, grid, "image quality", ID_QUALITY_LABEL);
    auto* quality = new wxBoxSizer(wxHORIZONTAL);
    quality->Add(new wxStaticText(this, wxID_STATIC, _("poor")), 0, wxALIGN_CENTER_VERTICAL);
    // The range is 0..100, with 65 preselected to match the core's default quality; the validator
    // then sets the stored value.
    auto* slider = new wxSlider(this, ID_QUALITY, 65, 0, 100, wxDefaultPosition, wxSize(200, -1),
                                wxSL_HORIZONTAL | wxSL_AUTOTICKS | wxSL_LABELS | wxBORDER_SIMPLE);
    slider->SetValidator(wxGenericValidator(&m_core.quality));
    quality->Add(slider, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
    quality->Add(new wxStaticText(this, wxID_STATIC, _("best")), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(quality, 0);
    box->Add(grid, 0, wxLEFT | wxBOTTOM, 20);
    top->Add(box, 0, wxEXPAND | wxALL, 5);
}

bool CImageResample::LoadPage()
{
    m_core.Load();
    TransferDataToWindow();
    // Runs after the transfer, so the enabling follows the loaded resample flag.
    EnableControls();
    return true;
}

wxString CImageResample::CheckPage()
{
    // Transfers first, so the check sees what is on screen rather than what was loaded.
    TransferDataFromWindow();
    return m_core.Check();
}

bool CImageResample::SavePage()
{
    // For example, a width of 12 returns the 16..10000 message. The message is shown, and
    // returning false leaves the registry unchanged.
    const wxString message = CheckPage();
    if (!message.empty()) {
        PageMessage(message);
        return false;
    }
    m_core.Save();
    return true;
}

void CImageResample::EnableControls()
{
    // Labels and fields for width, size and quality; the poor and best captions use wxID_STATIC
    // and stay enabled.
    for (int id : {ID_WIDTH_LABEL, ID_WIDTH, ID_MAX_LABEL, ID_MAX, ID_QUALITY_LABEL, ID_QUALITY})
        FindWindow(id)->Enable(m_core.resample);
}

void CImageResample::OnResampleClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    EnableControls();
}

// ---------------------------------------------------------------- Social Media

wxIMPLEMENT_DYNAMIC_CLASS(CSailblogsPage, wxPanel);

// Both type buttons share one handler.
wxBEGIN_EVENT_TABLE(CSailblogsPage, wxPanel) EVT_RADIOBUTTON(ID_PRO, CSailblogsPage::OnTypeSelected)
    EVT_RADIOBUTTON(ID_OTHER, CSailblogsPage::OnTypeSelected) wxEND_EVENT_TABLE()

        CSailblogsPage::CSailblogsPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                       long style)
{
    Create(parent, id, pos, size, style);
}

bool CSailblogsPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    wxPanel::Create(parent, id, pos, size, style, "panel");
    CreateControls();
    GetSizer()->SetSizeHints(this);
    LoadPage();
    return true;
}

void CSailblogsPage::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    // Each group is a titled box holding a two-column grid whose second column grows, so the text
    // fields fill the width.
    auto group = [&](const char* title) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation(title));
        auto* grid = new wxFlexGridSizer(2, 4, 6);
        grid->AddGrowableCol(1);
        box->Add(grid, 0, wxEXPAND | wxALL, 2);
        top->Add(box, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
        return std::make_pair(box, grid);
    };
    // Addresses, tokens and secrets are credentials: shown masked.
    auto [facebook, fg] = group("Facebook");
    AddLabel(this, fg, "Secret Email: ");
    AddText(this, fg, ID_DBEMAIL, &m_core.dbEmail, wxTE_PASSWORD);
    auto [twitter, tg] = group("Twitter");
    AddLabel(this, tg, "Token: ");
    AddText(this, tg, ID_TWITTER_TOKEN, &m_core.twitterToken, wxTE_PASSWORD);
    AddLabel(this, tg, "Secret: ");
    AddText(this, tg, ID_TWITTER_SECRET, &m_core.twitterSecret, wxTE_PASSWORD);
    auto [linkedin, lg] = group("LinkedIn");
    AddLabel(this, lg, "Token: ");
    AddText(this, lg, ID_LINKEDIN_TOKEN, &m_core.linkedInToken, wxTE_PASSWORD);
    AddLabel(this, lg, "Secret: ");
    AddText(this, lg, ID_LINKEDIN_SECRET, &m_core.linkedInSecret, wxTE_PASSWORD);

    auto [blog, bg] = group("Sailblogs Subscription Type");
    auto* pro = new wxRadioButton(this, ID_PRO, _("Sailblogs Pro - Now included for Free with your subscription"),
                                  wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    pro->SetValidator(wxGenericValidator(&m_core.pro));
    // Inserted at the top of the box, above the grid the group already added, so the two buttons
    // come before the fields.
    blog->Insert(0, pro, 0, wxALL, 4);
    auto* other = new wxRadioButton(this, ID_OTHER, _("Sailblogs other"));
    // The other button is bound to m_bOther, which is never saved; only m_core.pro is stored.
    other->SetValidator(wxGenericValidator(&m_bOther));
    blog->Insert(1, other, 0, wxALL, 4);
    AddLabel(this, bg, "Remote e-mail address", ID_REMOTE_EMAIL_LABEL);
    AddText(this, bg, ID_REMOTE_EMAIL, &m_core.remoteEmail);
    AddLabel(this, bg, "Sailblogs secret key", ID_SECRET_LABEL);
    AddText(this, bg, ID_SECRET, &m_core.secret, wxTE_PASSWORD);

    auto [options, og] = group("Options");
    // The check goes into the box below the empty grid, not into the grid itself.
    AddCheck(this, options, ID_BYPASS, "Ignore BigMail cutoff size when posting", &m_core.bypassBigMail);
}

bool CSailblogsPage::LoadPage()
{
    m_core.Load();
    // Makes the two bound flags opposite before the transfer, so exactly one button is set.
    m_bOther = !m_core.pro;
    TransferDataToWindow();
    UpdateControls();
    return true;
}

bool CSailblogsPage::SavePage()
{
    // m_core.pro comes from the pro button; m_bOther is read as well but not stored.
    TransferDataFromWindow();
    m_core.Save();
    return true;
}

void CSailblogsPage::UpdateControls()
{
    // The remote address and secret apply only to the other type, so they are disabled while pro
    // is set.
    for (int id : {ID_REMOTE_EMAIL_LABEL, ID_REMOTE_EMAIL, ID_SECRET_LABEL, ID_SECRET})
        FindWindow(id)->Enable(!m_core.pro);
}

void CSailblogsPage::OnTypeSelected(wxCommandEvent&)
{
    // Reads the buttons into m_core first, so UpdateControls sees the new type.
    TransferDataFromWindow();
    UpdateControls();
}
