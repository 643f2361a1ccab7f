#include "dialogs/settings/serversettingssheet.h"

#include <algorithm>
#include <cstring>
#include <wx/bookctrl.h>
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
#include "dialogs/settings/settingspage.h"
#include "dialogs/settings/settingssheet_core.h"
#include "dialogs/settings/zibpage.h"
#include "gui/dialogframe.h"
#include "gui/formdialog.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CServerSettingsSheet, wxPropertySheetDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CServerSettingsSheet, wxPropertySheetDialog)
    EVT_INIT_DIALOG(CServerSettingsSheet::OnInitDialog)
    EVT_BUTTON(wxID_OK, CServerSettingsSheet::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// A page as the book holds it and as the sheet checks and saves it.
struct SheetPage {
    wxWindow* window;
    CSettingsPage* page;
};

template <class Page> SheetPage MakePage(wxWindow* book, wxWindowID id)
{
    auto* page = new Page(book, id);
    return {page, page};
}

struct PageEntry {
    const char* title;
    wxWindowID id;
    SheetPage (*make)(wxWindow* book, wxWindowID id);
};

// The pages in the order of the tree. The reduced mode keeps the first two.
const PageEntry kPages[] = {
    {"Gateway", wxID_ANY, MakePage<CGatewayPage>},
    {"Connection", wxID_ANY, MakePage<CConnectionPage>},
    {"E-Mail Settings", wxID_ANY, MakePage<CEmailPage>},
    {"Miscellaneous", wxID_ANY, MakePage<CMiscPage>},
    {"Mail Filtering", wxID_ANY, MakePage<CFilterPage>},
    {"Images", wxID_ANY, MakePage<CImageResample>},
    {"Social Media", CSailblogsPage::ID_CSAILBLOGSPAGE, MakePage<CSailblogsPage>},
    {"Lumo", CLumoPage::ID_CLUMOPAGE, MakePage<CLumoPage>},
    {"Torvane, zIb, & Dunvay", CZIBPage::ID_CZIBPAGE, MakePage<CZIBPage>},
};
constexpr size_t kReducedPages = 2;

// OK checks every page before it saves any (the first refusal is the one
// shown), then saves them; neither order is the order of the tree. The
// last three pages of the checks have none.
const char* const kCheckOrder[] = {"Gateway",        "Connection",    "E-Mail Settings",
                                   "Images",         "Miscellaneous", "Torvane, zIb, & Dunvay",
                                   "Mail Filtering", "Social Media",  "Lumo"};
const char* const kSaveOrder[] = {"Gateway",         "Connection",     "Torvane, zIb, & Dunvay",
                                  "E-Mail Settings", "Mail Filtering", "Images",
                                  "Social Media",    "Lumo",           "Miscellaneous"};

size_t PageIndex(const char* title)
{
    for (size_t i = 0; i < std::size(kPages); ++i)
        if (std::strcmp(kPages[i].title, title) == 0)
            return i;
    return std::size(kPages);
}

static_assert(std::size(kCheckOrder) == std::size(kPages) && std::size(kSaveOrder) == std::size(kPages));

} // namespace

CServerSettingsSheet::CServerSettingsSheet(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                           const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY | wxWS_EX_BLOCK_EVENTS);
    SetSheetStyle(wxPROPSHEET_TREEBOOK);
    Create(parent, id, caption, pos, size, style, "dialog");
    CreateButtons(wxOK | wxCANCEL);
    AddPages();
    LayoutDialog();
}

// Builds every page (each reads its settings as it is built) and appends
// it to the book under its title.
void CServerSettingsSheet::AddPages()
{
    wxBookCtrlBase* book = GetBookCtrl();
    book->SetExtraStyle(book->GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
    for (const PageEntry& entry : kPages) {
        const SheetPage made = entry.make(book, entry.id);
        book->AddPage(made.window, wxGetTranslation(entry.title), false);
        m_pages.push_back(made.page);
    }
    for (const char* title : kCheckOrder)
        m_checkOrder.push_back(m_pages.at(PageIndex(title)));
    for (const char* title : kSaveOrder)
        m_saveOrder.push_back(m_pages.at(PageIndex(title)));
    m_gatewayPage = dynamic_cast<CGatewayPage*>(m_pages.at(PageIndex("Gateway")));
    book->SetSelection(0);
}

void CServerSettingsSheet::InitDialog()
{
    wxPropertySheetDialog::InitDialog();
    // The pages hold their values now: their fields grow to show them whole,
    // and the typing goes to the first one to fill in (the toolkit gave the
    // focus to the page tree or a button).
    form::WidenFieldsToText(*this);
    form::FocusFieldToFillIn(*this);
}

void CServerSettingsSheet::OnInitDialog(wxInitDialogEvent& event)
{
    CRegistry& reg = GetRegistry();
    const bool minimal = reg.CopyOf(reg.minimal);
    if (minimal)
        m_reduced = true;
    if (m_reduced) {
        KeepOnlyTheFirstTwoPages();
        m_gatewayPage->EnableServerControls(minimal, false);
    }
    event.Skip();
}

// The reduced mode: the book destroys every page after "Connection", and
// the sheet forgets them.
void CServerSettingsSheet::KeepOnlyTheFirstTwoPages()
{
    wxBookCtrlBase* book = GetBookCtrl();
    while (book->GetPageCount() > kReducedPages)
        book->DeletePage(kReducedPages);
    m_pages.resize(kReducedPages);
    const auto gone = [&](CSettingsPage* page) {
        return std::find(m_pages.begin(), m_pages.end(), page) == m_pages.end();
    };
    std::erase_if(m_checkOrder, gone);
    std::erase_if(m_saveOrder, gone);
}

void CServerSettingsSheet::OnOkClick(wxCommandEvent& event)
{
    wxBusyCursor busy;
    CRegistry& reg = GetRegistry();
    const wxString domainBefore = reg.CopyOf(reg.domain);
    // Every page is a window too: its refusal box bears its title.
    const auto refuse = [](CSettingsPage& page, const wxString& message) {
        ShowRefusal(dynamic_cast<wxWindow&>(page), message);
    };
    if (!CheckThenSavePages(m_checkOrder, m_saveOrder, refuse))
        return;
    ApplyDomainChange(domainBefore, m_gatewayPage->AccountApplied());
    if (const wxString notSaved = NotSavedMessage(reg); !notSaved.empty())
        ShowMessageBox(notSaved, "Settings Not Saved");
    event.Skip(); // the standard OK transfers and ends the dialog
}
