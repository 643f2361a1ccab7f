/*
 * Shows the stored BigMail list in a report list, lets the user sort, select and pick an action,
 * and at OK hands the selection to bigmail::CarryOut. LoadAndFill loads the list through m_mailBot
 * and gives each row a pointer to its entry in the bot's array. CompareItems and OnOkClick read
 * that pointer back, so the rows must be refilled whenever that array is reloaded, as OnOkClick
 * does after a partial failure. Column widths are kept in the registry fields that Columns names,
 * and are stored when the dialog is destroyed.
 */
#include "dialogs/mail/bigmaildlg.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valgen.h>

#include "dialogs/mail/bigmail_core.h"
#include "dialogs/mail/mailfilterdlg.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "gui/passworddlg.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CBigMailDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CBigMailDlg, CPersistentDialog)
    EVT_INIT_DIALOG(CBigMailDlg::OnInitDialog)
    EVT_LIST_COL_CLICK(ID_LIST, CBigMailDlg::OnColumnClick)
    EVT_BUTTON(ID_SELECT_ALL, CBigMailDlg::OnSelectAllClick)
    EVT_BUTTON(ID_UNSELECT_ALL, CBigMailDlg::OnUnselectAllClick)
    EVT_BUTTON(ID_CONFIGURE, CBigMailDlg::OnConfigureClick)
    EVT_BUTTON(wxID_OK, CBigMailDlg::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// Shared by every instance for the life of the process; 0 descending.
int g_ascending = 0;

// The list is built on the first call and the same one is returned afterwards. Its registry field
// addresses come from the registry of that first call.
std::initializer_list<ListColumn> Columns()
{
    CRegistry& reg = GetRegistry();
    static const std::initializer_list<ListColumn> columns = {{"Size", &reg.bm_Size},
                                                              {"To", &reg.bm_To},
                                                              {"From", &reg.bm_From},
                                                              {"Date", &reg.bm_Date},
                                                              {"Subject", &reg.bm_Subject}};
    return columns;
}

// `a` and `b` are the BigMailEntry pointers that LoadAndFill stored as item data, and `column` is
// the value given to SortItems. The direction comes from the shared g_ascending.
int wxCALLBACK CompareItems(wxIntPtr a, wxIntPtr b, wxIntPtr column)
{
    return bigmail::CompareEntries(*reinterpret_cast<const BigMailEntry*>(a), *reinterpret_cast<const BigMailEntry*>(b),
                                   static_cast<int>(column), g_ascending);
}

} // namespace

CBigMailDlg::CBigMailDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

// The widths are stored while the list still exists.
CBigMailDlg::~CBigMailDlg() { SaveColumnWidths(); }

// Skips the store when the controls were never created or the columns were never inserted, for
// example when the dialog was destroyed before OnInitDialog ran.
void CBigMailDlg::SaveColumnWidths()
{
    if (m_listCtrl && m_listCtrl->GetColumnCount() > 0)
        StoreColumnWidths(*m_listCtrl, Columns());
}

void CBigMailDlg::CreateControls()
{
    auto* top = SetColumn(this);
    m_listCtrl = new wxListCtrl(this, ID_LIST, wxDefaultPosition, wxSize(100, 300), wxLC_REPORT);
    top->Add(m_listCtrl, 1, wxEXPAND | wxALL, 5);

    auto* group = new wxStaticBoxSizer(
        new wxStaticBox(
            this, wxID_ANY,
            _("Hold [SHIFT] or [CTRL] key down while clicking with mouse to select multiple items at once")),
        wxHORIZONTAL);
    top->Add(group, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* all = new wxButton(this, ID_SELECT_ALL, _("Select All"));
    SetTip(all, "Select all items in the list");
    group->Add(all, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* none = new wxButton(this, ID_UNSELECT_ALL, _("Un-Select All"));
    SetTip(none, "Un-check all items in the list");
    group->Add(none, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // A fixed 5x5 spacer separates the buttons from the radio box.
    group->Add(5, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    const wxString actions[] = {_("&Server Delete"), _("&Drop From List"), _("&Retrieve")};
    // The order of the three choices matches bigmail::Action: 0 Server Delete, 1 Drop From List, 2
    // Retrieve.
    auto* action = new wxRadioBox(this, ID_ACTION, _("Action"), wxDefaultPosition, wxDefaultSize, 3, actions, 1,
                                  wxRA_SPECIFY_ROWS);
    action->SetValidator(wxGenericValidator(&m_action));
    SetTip(action,
           "Delete/Retreive mail in the BigMail folder on  the server or Drop items from the local list without "
           "affecting files on the server");
    group->Add(action, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    group->Add(5, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* configure = new wxButton(this, ID_CONFIGURE, _("Configure..."));
    SetTip(configure, "Configure mail filters");
    group->Add(configure, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    AddOkCancel(this, top);
    SetTip(FindWindow(wxID_OK), "Generate request to be executed on next connection");
}

void CBigMailDlg::LoadAndFill()
{
    // The list is loaded even when the lock could not be taken. It is unlocked only when this call
    // took the lock, so a lock held elsewhere is left alone.
    const bool took = m_mailBot.LockList();
    m_mailBot.LoadList();
    if (took)
        m_mailBot.UnlockList();
    m_listCtrl->DeleteAllItems();
    long row = 0;
    // The loop takes each entry by reference so that &e points at the element in the bot's array,
    // not at a copy.
    for (BigMailEntry& e : m_mailBot.GetBigMailArray()) {
        m_listCtrl->InsertItem(row, e.m_size);
        m_listCtrl->SetItem(row, 1, e.m_to);
        m_listCtrl->SetItem(row, 2, e.m_from);
        m_listCtrl->SetItem(row, 3, e.m_date);
        m_listCtrl->SetItem(row, 4, e.m_subject);
        m_listCtrl->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(&e));
        ++row;
    }
}

void CBigMailDlg::OnInitDialog(wxInitDialogEvent&)
{
    InsertColumns(*m_listCtrl, Columns());
    LoadAndFill();
    // Retrieve is preselected on every opening. It is set before TransferDataToWindow so the radio
    // box shows it.
    m_action = 2;
    TransferDataToWindow();
    Refresh();
}

void CBigMailDlg::OnColumnClick(wxListEvent& event)
{
    // The sort uses the current direction, and the direction flips afterwards. The first click on
    // any column therefore sorts descending (g_ascending 0), the next ascending, and so on,
    // whichever column is clicked.
    m_listCtrl->SortItems(CompareItems, event.GetColumn());
    g_ascending = (g_ascending + 1) % 2;
}

void CBigMailDlg::SetAllSelected(bool state)
{
    // The mask limits the change to the selected bit; passing 0 as the state clears it.
    for (long i = 0; i < m_listCtrl->GetItemCount(); ++i)
        m_listCtrl->SetItemState(i, state ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    m_listCtrl->SetFocus();
}

void CBigMailDlg::OnSelectAllClick(wxCommandEvent&) { SetAllSelected(true); }
void CBigMailDlg::OnUnselectAllClick(wxCommandEvent&) { SetAllSelected(false); }

void CBigMailDlg::OnConfigureClick(wxCommandEvent&)
{
    // The filter dialog is built before the password check. When the check fails, it is simply
    // discarded.
    CMailFilterDlg filter(this, wxID_ANY, _("Server Side Mail Filtering"), wxDefaultPosition, wxSize(400, 300),
                          CMailFilterDlg::kStyle);
    if (!VerifySettingsPassword())
        return;
    // OK in the filter dialog also ends this dialog with wxID_OK, without running the OK handler
    // below.
    if (filter.ShowModal() == wxID_OK)
        EndModal(wxID_OK);
}

void CBigMailDlg::OnOkClick(wxCommandEvent& event)
{
    // Reads the radio box into m_action.
    TransferDataFromWindow();
    CMapStringToString selection;
    for (long i = m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
         i = m_listCtrl->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const auto* e = reinterpret_cast<const BigMailEntry*>(m_listCtrl->GetItemData(i));
        // Each selected row adds its message id with the user it was sent to. A repeated id keeps
        // the last row's user.
        selection[e->m_id] = e->m_to;
    }
    if (!bigmail::CarryOut(m_action, selection, m_mailBot)) {
        // The list shows again what is stored: the messages whose request
        // went out are gone, the others can be chosen again.
        ShowMessageBox("Some requests could not be written; their messages are still in the list.");
        // Refilling also replaces every row's entry pointer, since the stored list has been
        // reloaded.
        LoadAndFill();
        return;
    }
    // Skip lets the base OK handling run and close the dialog.
    event.Skip();
}
