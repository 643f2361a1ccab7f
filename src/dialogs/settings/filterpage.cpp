/*
 * Builds the filter page: a notification radio box, the +bigmail switch, and an outgoing whitelist
 * with Add, Delete and Delete All. Validators bind the controls to m_core fields. The list box is
 * not bound that way, so LoadPage copies m_core.whitelist into it and SavePage copies it back. The
 * Restrict switch enables or greys the list and its buttons through EnableList, which reads
 * m_core, so the window must be transferred into m_core first.
 */
#include "dialogs/settings/filterpage.h"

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

wxIMPLEMENT_DYNAMIC_CLASS(CFilterPage, wxPanel);

wxBEGIN_EVENT_TABLE(CFilterPage, wxPanel)
    EVT_CHECKBOX(ID_RESTRICT, CFilterPage::OnRestrictClick)
    EVT_BUTTON(ID_ADD, CFilterPage::OnAddClick)
    EVT_BUTTON(ID_DELETE, CFilterPage::OnDeleteClick) EVT_BUTTON(ID_DELETE_ALL, CFilterPage::OnDeleteAllClick)
wxEND_EVENT_TABLE()

CFilterPage::CFilterPage(wxWindow* parent, wxWindowID id) { CreateSettingsPage(*this, parent, id); }

void CFilterPage::CreateControls(wxBoxSizer* top)
{
    auto* incoming = AddBox(this, top, "Incoming Mail Filters", wxVERTICAL, 4);
    m_notify = AddRadioBox(this, incoming, ID_NOTIFY, "BigMail Notifications",
                           {"&Send notifications to everyone", "&Send notifications to primary accounts only",
                            "&Send notifications to no one"},
                           &m_core.bigMailNotify);

    auto* outgoing = new wxStaticBoxSizer(wxVERTICAL, this, _("Outgoing Mail Filters"));
    AddCheck(this, outgoing, ID_ALLOW_PLUS,
             "Allow users to bypass outgoing size filter by appending +bigmail to address",
             &m_core.allowPlusBigmailOnSend);
    AddCheck(this, outgoing, ID_RESTRICT, "Restrict outgoing e-mail to the following addresses",
             &m_core.useWhitelistOnSend);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // With wxLB_SORT the list shows entries sorted, and SavePage stores them in that order, not in
    // the order they were added.
    m_list = new wxListBox(this, ID_LIST, wxDefaultPosition, wxSize(250, 120), 0, nullptr,
                           wxLB_SINGLE | wxLB_SORT | wxLB_HSCROLL);
    row->Add(m_list, 1, wxEXPAND | wxRIGHT, 6);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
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
    m_list->Clear();
    // Cleared first so that loading again does not duplicate entries.
    for (const wxString& expression : m_core.whitelist)
        m_list->Append(expression);
    TransferDataToWindow();
    // Runs after the transfer, so useWhitelistOnSend holds the loaded value.
    EnableList();
    return true;
}

bool CFilterPage::SavePage()
{
    TransferDataFromWindow();
    // Rebuilt from the list box; an empty list saves an empty whitelist.
    m_core.whitelist.clear();
    for (unsigned i = 0; i < m_list->GetCount(); ++i)
        m_core.whitelist.push_back(m_list->GetString(i));
    // Nothing is checked here, so the page always reports success.
    m_core.Save();
    return true;
}

void CFilterPage::EnableList()
{
    // Follows m_core.useWhitelistOnSend rather than the checkbox, so callers transfer the window
    // first.
    for (int id : {ID_LIST, ID_ADD, ID_DELETE, ID_DELETE_ALL})
        FindWindow(id)->Enable(m_core.useWhitelistOnSend);
}

void CFilterPage::OnRestrictClick(wxCommandEvent&)
{
    // Reads the checkbox into m_core before EnableList looks at it.
    TransferDataFromWindow();
    EnableList();
}

void CFilterPage::OnAddClick(wxCommandEvent&)
{
    wxTextEntryDialog dialog(this, "Expression:", "Enter E-Mail Address Expression to Match", wxEmptyString,
                             wxOK | wxCANCEL | wxCENTRE);
    // The text is appended as typed: an empty or repeated expression is added too.
    if (dialog.ShowModal() == wxID_OK)
        m_list->Append(dialog.GetValue());
}

void CFilterPage::OnDeleteClick(wxCommandEvent&)
{
    const int selected = m_list->GetSelection();
    // With no selection, nothing is deleted and the user is told to pick an item.
    if (selected == wxNOT_FOUND) {
        ShowMessageBox("Click on an item in the list before deleting");
        return;
    }
    m_list->Delete(static_cast<unsigned>(selected));
}

// Clears only the list box; the stored whitelist changes at SavePage.
void CFilterPage::OnDeleteAllClick(wxCommandEvent&) { m_list->Clear(); }
