/*
 * Builds the Social Media page and moves its values between the controls and the core.
 * CreateControls binds masked credential rows and a Pro/other radio pair to members. LoadPage
 * reads the core, pushes it into the controls and sets which rows are enabled. Choosing either
 * radio button reads the controls back so UpdateControls can grey the remote-account rows while
 * Pro is chosen. SavePage reads the controls back and has the core write them.
 */
#include "dialogs/settings/sailblogspage.h"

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
#include "gui/formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CSailblogsPage, wxPanel);

wxBEGIN_EVENT_TABLE(CSailblogsPage, wxPanel)
    EVT_RADIOBUTTON(ID_PRO, CSailblogsPage::OnTypeSelected)
    EVT_RADIOBUTTON(ID_OTHER, CSailblogsPage::OnTypeSelected)
wxEND_EVENT_TABLE()

CSailblogsPage::CSailblogsPage(wxWindow* parent, wxWindowID id) { CreateSettingsPage(*this, parent, id); }

void CSailblogsPage::CreateControls(wxBoxSizer* top)
{
    // Each call adds a titled box under the page's column, holding a grid whose second column
    // grows. It returns both, so radio buttons and checks can go in the box and text rows in the
    // grid.
    auto group = [&](const char* title) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation(title));
        // Two columns (label, field), with gaps of 4 pixels between rows and 6 between columns.
        auto* grid = new wxFlexGridSizer(2, 4, 6);
        grid->AddGrowableCol(1);
        box->Add(grid, 0, wxEXPAND | wxALL, 2);
        top->Add(box, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
        return std::make_pair(box, grid);
    };
    // Addresses, tokens and secrets are credentials: shown masked.
    auto [facebook, fg] = group("Facebook");
    AddTextRows(this, fg, {{"Secret Email: ", ID_DBEMAIL, &m_core.dbEmail, wxTE_PASSWORD}});
    auto [twitter, tg] = group("Twitter");
    AddTextRows(this, tg,
                {{"Token: ", ID_TWITTER_TOKEN, &m_core.twitterToken, wxTE_PASSWORD},
                 {"Secret: ", ID_TWITTER_SECRET, &m_core.twitterSecret, wxTE_PASSWORD}});
    auto [linkedin, lg] = group("LinkedIn");
    AddTextRows(this, lg,
                {{"Token: ", ID_LINKEDIN_TOKEN, &m_core.linkedInToken, wxTE_PASSWORD},
                 {"Secret: ", ID_LINKEDIN_SECRET, &m_core.linkedInSecret, wxTE_PASSWORD}});

    auto [blog, bg] = group("Sailblogs Subscription Type");
    // wxRB_GROUP starts the group, so choosing one of the two buttons clears the other.
    auto* pro = new wxRadioButton(this, ID_PRO, _("Sailblogs Pro - Now included for Free with your subscription"),
                                  wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    pro->SetValidator(wxGenericValidator(&m_core.pro));
    // The grid already sits at index 0 of the box, so inserting at 0 and then 1 puts both radio
    // buttons above it.
    blog->Insert(0, pro, 0, wxALL, 4);
    auto* other = new wxRadioButton(this, ID_OTHER, _("Sailblogs other"));
    other->SetValidator(wxGenericValidator(&m_bOther));
    blog->Insert(1, other, 0, wxALL, 4);
    AddTextRows(this, bg,
                {{"Remote e-mail address", ID_REMOTE_EMAIL, &m_core.remoteEmail, 0, ID_REMOTE_EMAIL_LABEL},
                 {"Sailblogs secret key", ID_SECRET, &m_core.secret, wxTE_PASSWORD, ID_SECRET_LABEL}});

    auto [options, og] = group("Options");
    // The check goes in the box itself, below its grid.
    AddCheck(this, options, ID_BYPASS, "Ignore BigMail cutoff size when posting", &m_core.bypassBigMail);
}

bool CSailblogsPage::LoadPage()
{
    m_core.Load();
    // Each radio button has its own bool; setting this one opposite to pro keeps the two buttons
    // agreeing when both are written to the window.
    m_bOther = !m_core.pro;
    TransferDataToWindow();
    // Runs after the transfer, so the enabled rows follow the loaded pro value.
    UpdateControls();
    return true;
}

bool CSailblogsPage::SavePage()
{
    // No check runs here: the page always saves and returns true.
    TransferDataFromWindow();
    m_core.Save();
    return true;
}

void CSailblogsPage::UpdateControls()
{
    // The label ids come from the row entries above, so greying reaches each label and its field.
    for (int id : {ID_REMOTE_EMAIL_LABEL, ID_REMOTE_EMAIL, ID_SECRET_LABEL, ID_SECRET})
        FindWindow(id)->Enable(!m_core.pro);
}

void CSailblogsPage::OnTypeSelected(wxCommandEvent&)
{
    // Reads every control back so that m_core.pro reflects the button just chosen before
    // UpdateControls reads it.
    TransferDataFromWindow();
    UpdateControls();
}
