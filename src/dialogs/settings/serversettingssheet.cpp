#include "dialogs/settings/serversettingssheet.h"

#include <wx/bookctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "dialogs/settings/connectionpage.h"
#include "dialogs/settings/gatewaypage.h"
#include "dialogs/settings/gatewaypage_core.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CServerSettingsSheet, wxPropertySheetDialog);

wxBEGIN_EVENT_TABLE(CServerSettingsSheet, wxPropertySheetDialog) EVT_INIT_DIALOG(CServerSettingsSheet::OnInitDialog)
    EVT_BUTTON(wxID_OK, CServerSettingsSheet::OnOkClick) wxEND_EVENT_TABLE()

        CServerSettingsSheet::CServerSettingsSheet(wxWindow* parent, wxWindowID id, const wxString& caption,
                                                   const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY | wxWS_EX_BLOCK_EVENTS);
    SetSheetStyle(wxPROPSHEET_TREEBOOK);
    Create(parent, id, caption, pos, size, style, "dialog");
    CreateButtons(wxOK | wxCANCEL);

    wxBookCtrlBase* book = GetBookCtrl();
    book->SetExtraStyle(book->GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
    m_gatewayPage =
        new CGatewayPage(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    book->AddPage(m_gatewayPage, _("Gateway"), false);
    m_connectionPage =
        new CConnectionPage(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    book->AddPage(m_connectionPage, _("Connection"), false);
    // The other pages come with their own settings; until then they hold
    // their titles only.
    for (const char* title : {"E-Mail Settings", "Miscellaneous", "Mail Filtering", "Images", "Social Media", "Lumo",
                              "Torvane, zIb, & Dunvay"})
        book->AddPage(
            new wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER | wxTAB_TRAVERSAL, "panel"),
            wxGetTranslation(title), false);
    book->SetSelection(0);
    LayoutDialog();
}

void CServerSettingsSheet::OnInitDialog(wxInitDialogEvent& event)
{
    CRegistry& reg = GetRegistry();
    const bool minimal = reg.CopyOf(reg.minimal);
    if (minimal)
        m_reduced = true;
    if (m_reduced) {
        wxBookCtrlBase* book = GetBookCtrl();
        while (book->GetPageCount() > 2)
            book->DeletePage(2);
        m_gatewayPage->EnableServerControls(minimal, false);
    }
    event.Skip();
}

void CServerSettingsSheet::OnOkClick(wxCommandEvent& event)
{
    wxBusyCursor busy;
    // Every check first: a refused value leaves every setting as it was.
    for (const wxString& message : {m_gatewayPage->CheckPage(), m_connectionPage->CheckPage()}) {
        if (!message.empty()) {
            wxMessageBox(message, "Message", wxOK | wxCENTRE);
            return;
        }
    }
    CRegistry& reg = GetRegistry();
    const wxString domainBefore = reg.CopyOf(reg.domain);
    if (!m_gatewayPage->SavePage() || !m_connectionPage->SavePage())
        return;
    ApplyDomainChange(domainBefore, m_gatewayPage->AccountApplied());
    event.Skip(); // the standard OK transfers and ends the dialog
}
