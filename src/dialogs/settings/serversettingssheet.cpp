#include "dialogs/settings/serversettingssheet.h"

#include <wx/bookctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "dialogs/settings/connectionpage.h"
#include "dialogs/settings/emailpage.h"
#include "dialogs/settings/filterpage.h"
#include "dialogs/settings/gatewaypage.h"
#include "dialogs/settings/gatewaypage_core.h"
#include "dialogs/settings/imageresample.h"
#include "dialogs/settings/lumopage.h"
#include "dialogs/settings/miscpage.h"
#include "dialogs/settings/sailblogspage.h"
#include "dialogs/settings/zibpage.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CServerSettingsSheet, wxPropertySheetDialog);

wxBEGIN_EVENT_TABLE(CServerSettingsSheet, wxPropertySheetDialog)
    EVT_INIT_DIALOG(CServerSettingsSheet::OnInitDialog)
    EVT_BUTTON(wxID_OK, CServerSettingsSheet::OnOkClick)
wxEND_EVENT_TABLE()

CServerSettingsSheet::CServerSettingsSheet(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                           const wxSize& size, long style)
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
    m_emailPage = new CEmailPage(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    book->AddPage(m_emailPage, _("E-Mail Settings"), false);
    m_miscPage = new CMiscPage(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    book->AddPage(m_miscPage, _("Miscellaneous"), false);
    m_filterPage = new CFilterPage(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    book->AddPage(m_filterPage, _("Mail Filtering"), false);
    m_imagePage =
        new CImageResample(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    book->AddPage(m_imagePage, _("Images"), false);
    m_sailblogsPage = new CSailblogsPage(book, CSailblogsPage::ID_CSAILBLOGSPAGE, wxDefaultPosition, wxDefaultSize,
                                         wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    book->AddPage(m_sailblogsPage, _("Social Media"), false);
    m_lumoPage = new CLumoPage(book, CLumoPage::ID_CLUMOPAGE, wxDefaultPosition, wxDefaultSize,
                               wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    book->AddPage(m_lumoPage, _("Lumo"), false);
    m_zibPage =
        new CZIBPage(book, CZIBPage::ID_CZIBPAGE, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    book->AddPage(m_zibPage, _("Torvane, zIb, & Dunvay"), false);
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
        m_filterPage = nullptr;
        m_imagePage = nullptr;
        m_sailblogsPage = nullptr;
        m_miscPage = nullptr;
        m_emailPage = nullptr;
        m_lumoPage = nullptr;
        m_zibPage = nullptr;
        m_gatewayPage->EnableServerControls(minimal, false);
    }
    event.Skip();
}

void CServerSettingsSheet::OnOkClick(wxCommandEvent& event)
{
    wxBusyCursor busy;
    // Every check first: a refused value leaves every setting as it was.
    for (const wxString& message :
         {m_gatewayPage->CheckPage(), m_connectionPage->CheckPage(),
          m_emailPage ? m_emailPage->CheckPage() : wxString(), m_imagePage ? m_imagePage->CheckPage() : wxString(),
          m_miscPage ? m_miscPage->CheckPage() : wxString(), m_zibPage ? m_zibPage->CheckPage() : wxString()}) {
        if (!message.empty()) {
            wxMessageBox(message, "Message", wxOK | wxCENTRE);
            return;
        }
    }
    CRegistry& reg = GetRegistry();
    const wxString domainBefore = reg.CopyOf(reg.domain);
    if (!m_gatewayPage->SavePage() || !m_connectionPage->SavePage())
        return;
    if (!m_reduced) {
        // The save order of the full dialog (not the order of the tree).
        if (!m_zibPage->SavePage() || !m_emailPage->SavePage() || !m_filterPage->SavePage() ||
            !m_imagePage->SavePage() || !m_sailblogsPage->SavePage() || !m_lumoPage->SavePage() ||
            !m_miscPage->SavePage())
            return;
    }
    ApplyDomainChange(domainBefore, m_gatewayPage->AccountApplied());
    event.Skip(); // the standard OK transfers and ends the dialog
}
