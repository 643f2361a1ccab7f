/*
 * Builds and drives the server-side filter dialog. CreateControls lays out the user row, size
 * rows, SMS row and one-time rows, and binds most controls to members through validators.
 * OnInitDialog loads the stored filter settings and the user list. OnOkClick copies the members
 * into a mailfilter::Form, lets PlanOk decide, and hands the plan to Carry with the dialog's own
 * mail robot. The size handlers and OnInitDialog share m_loading, so an edited size ticks its
 * check box while the initial load does not. The satellite type choice is moved by hand in both
 * directions.
 */
#include "dialogs/mail/mailfilterdlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/mail/mailfilter_core.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "settings/init.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CMailFilterDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CMailFilterDlg, wxDialog)
    EVT_INIT_DIALOG(CMailFilterDlg::OnInitDialog)
    EVT_TEXT(ID_INBOUND_SIZE, CMailFilterDlg::OnInboundSizeChanged)
    EVT_COMBOBOX(ID_INBOUND_SIZE, CMailFilterDlg::OnInboundSizeChanged)
    EVT_TEXT(ID_OUTBOUND_SIZE, CMailFilterDlg::OnOutboundSizeChanged)
    EVT_COMBOBOX(ID_OUTBOUND_SIZE, CMailFilterDlg::OnOutboundSizeChanged)
    EVT_TEXT(ID_PURGE_SIZE, CMailFilterDlg::OnPurgeSizeChanged)
    EVT_COMBOBOX(ID_PURGE_SIZE, CMailFilterDlg::OnPurgeSizeChanged)
    EVT_RADIOBOX(ID_SMS_MODE, CMailFilterDlg::OnSmsModeSelected)
    EVT_BUTTON(wxID_OK, CMailFilterDlg::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

CMailFilterDlg::CMailFilterDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style)
{
    // Set before Create so validation and data transfer also reach the children of child windows.
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    Create(parent, id, caption, pos, size, style);
}

namespace {

// The cutoff sizes offered, in Kb.
const std::initializer_list<const char*> kSizes = {"10",  "25",  "35",  "50",   "75",   "100", "150",
                                                   "200", "300", "500", "1000", "2000", "4000"};

} // namespace

void CMailFilterDlg::CreateControls()
{
    auto* top = SetColumn(this);

    // Three columns: leading label, user choice, trailing label.
    auto* userRow = new wxFlexGridSizer(3, 0, 10);
    top->Add(userRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    AddLabel(this, userRow, "Filter actions for");
    m_userChoice = new wxChoice(this, ID_USER);
    // Ties the chosen item's text to m_user, so the user is carried as a name, not an index.
    m_userChoice->SetValidator(wxGenericValidator(&m_user));
    userRow->Add(m_userChoice, 0, wxALIGN_CENTER_VERTICAL);
    AddLabel(this, userRow, "on next connection");

    auto* recurring = AddBox(this, top, "Recurring Filters - Action Takes Place After \"Start\"");
    // Three columns per row (check box, size combo, "Kb"), so both cutoff rows line up.
    auto* sizes = new wxFlexGridSizer(3, 6, 6);
    AddBox(this, recurring, "BigMail Size Filter")->Add(sizes, 0, wxALL, 5);
    m_inboundCheck = AddCheck(this, sizes, ID_SET_INBOUND, "Set In Bound E-Mail Cutoff Size To:", &m_setInbound);
    AddCombo(this, sizes, ID_INBOUND_SIZE, &m_inboundSize, kSizes, 5);
    AddLabel(this, sizes, "Kb");
    m_outboundCheck = AddCheck(this, sizes, ID_SET_OUTBOUND, "Set Out Bound E-Mail Cutoff Size To:", &m_setOutbound);
    AddCombo(this, sizes, ID_OUTBOUND_SIZE, &m_outboundSize, kSizes, 5);
    AddLabel(this, sizes, "Kb");

    auto* sms = AddBox(this, recurring, "SMS Alerts", wxHORIZONTAL);
    const wxString modes[] = {wxGetTranslation("&Disable"), wxGetTranslation("&Enable"),
                              wxGetTranslation("Unselected")};
    // Three items in one column. Their indices 0, 1 and 2 are the smsMode values Form expects:
    // Disable, Enable, Unselected.
    m_smsModeBox = new wxRadioBox(this, ID_SMS_MODE, wxEmptyString, wxDefaultPosition, wxDefaultSize, 3, modes, 1,
                                  wxRA_SPECIFY_COLS);
    // Ties the selected index to m_smsMode when data is transferred.
    m_smsModeBox->SetValidator(wxGenericValidator(&m_smsMode));
    sms->Add(m_smsModeBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* phoneGrid = new wxFlexGridSizer(2, 10, 10);
    sms->Add(phoneGrid, 0, wxALIGN_CENTER_VERTICAL | wxALL, 10);
    AddLabel(this, phoneGrid, "Phone #:");
    m_phoneCtrl = AddShortText(this, phoneGrid, ID_PHONE, &m_phone, 16);
    AddLabel(this, phoneGrid, "Type:");
    // The type is moved by hand, not by a validator: a stored type without
    // an item of its own shows no selection and is kept at OK.
    m_satTypeChoice = new wxChoice(this, ID_SAT_TYPE);
    // With this single item, only a stored type of 0 can be shown selected. NetworkCode maps 0 to
    // "GB".
    m_satTypeChoice->Append(wxGetTranslation("ORBITANE"));
    phoneGrid->Add(m_satTypeChoice, 0, wxALIGN_CENTER_VERTICAL);

    auto* oneTime = AddBox(this, top, "One Time Server Filters  - Action Takes Place After \"GO\"");
    AddCheck(this, oneTime, ID_MOVE, "Move e-mails larger than Cutoff Size out of the InBox", &m_move);
    AddCheck(this, oneTime, ID_SYNC, "Synchronize BigMail list on server with local list", &m_sync);
    auto* mass = AddBox(this, oneTime, "Mass Deletions - Permanently Delete Mail on Server");
    auto* purgeRow = new wxBoxSizer(wxHORIZONTAL);
    mass->Add(purgeRow);
    AddCheck(this, purgeRow, ID_PURGE_INBOX, "Purge InBox", &m_purgeInbox);
    AddCheck(this, purgeRow, ID_PURGE_BIGMAIL, "Purge BigMail", &m_purgeBigMail);
    auto* largerRow = new wxFlexGridSizer(3, 0, 6);
    mass->Add(largerRow);
    m_purgeLargerCheck = AddCheck(this, largerRow, ID_PURGE_LARGER, "Purge E-Mails Larger Than:", &m_purgeLarger);
    AddCombo(this, largerRow, ID_PURGE_SIZE, &m_purgeSize, kSizes, 5);
    AddLabel(this, largerRow, "Kb");

    AddOkCancel(this, top);
}

void CMailFilterDlg::OnInitDialog(wxInitDialogEvent&)
{
    // Members are loaded before TransferDataToWindow because the validators copy whatever the
    // members hold at that moment.
    CRegistry& reg = GetRegistry();
    m_outboundSize = reg.CopyOf(reg.m_FilterInfo.outcutoffsize);
    m_inboundSize = reg.CopyOf(reg.m_FilterInfo.cutoffsize);
    // The purge size starts from the inbound cutoff, not from a stored value of its own.
    m_purgeSize = m_inboundSize;
    m_satType = reg.CopyOf(reg.m_FilterInfo.smssattype);
    m_phone = reg.CopyOf(reg.m_FilterInfo.smssatnum);
    // Each opening starts with both set boxes unticked and SMS Unselected, so OK saves nothing and
    // queues no SMS unless the user asks. Phone and type stay disabled until Enable is picked.
    m_setOutbound = m_setInbound = false;
    m_smsMode = 2;
    m_phoneCtrl->Enable(false);
    m_satTypeChoice->Enable(false);
    {
        // The list is filled before TransferDataToWindow so the validator can find m_user among
        // its items. The CInit is destroyed as soon as the fill ends.
        CInit init;
        init.FillUserChoice(m_userChoice);
    }
    m_user = reg.CopyOf(reg.m_GatewayInfo.username);
    // Putting the stored sizes into their boxes ticks nothing.
    m_loading = true;
    TransferDataToWindow();
    m_loading = false;
    // Example: with one item, a stored 0 selects it, while a stored 1 or -1 gives wxNOT_FOUND.
    m_satTypeChoice->SetSelection(
        m_satType >= 0 && m_satType < static_cast<int>(m_satTypeChoice->GetCount()) ? m_satType : wxNOT_FOUND);
    // A stored user missing from the list gets no selection. OnOkClick turns that into an empty
    // user, which PlanOk refuses if any request is queued.
    if (m_userChoice->FindString(m_user, true) == wxNOT_FOUND)
        m_userChoice->SetSelection(wxNOT_FOUND);
}

// Every notification is counted; the ones raised while the stored sizes
// are put into the boxes tick nothing, every later one (typed or picked)
// ticks the box's check box.
void CMailFilterDlg::SizeChanged(int& counter, wxCheckBox* check)
{
    ++counter;
    if (!m_loading && check)
        check->SetValue(true);
}

// Text and combo events both route here, so typing a size and picking one from the list each tick
// the check box.
void CMailFilterDlg::OnInboundSizeChanged(wxCommandEvent&) { SizeChanged(m_inboundChanges, m_inboundCheck); }
void CMailFilterDlg::OnOutboundSizeChanged(wxCommandEvent&) { SizeChanged(m_outboundChanges, m_outboundCheck); }
void CMailFilterDlg::OnPurgeSizeChanged(wxCommandEvent&) { SizeChanged(m_purgeSizeChanges, m_purgeLargerCheck); }

void CMailFilterDlg::OnSmsModeSelected(wxCommandEvent&)
{
    // Read from the control, since the validator copies only at transfer time. Enable (1) is the
    // only mode that makes the phone and type editable.
    m_smsMode = m_smsModeBox->GetSelection();
    m_phoneCtrl->Enable(m_smsMode == 1);
    m_satTypeChoice->Enable(m_smsMode == 1);
}

bool CMailFilterDlg::ValidatePhoneNumber(wxString& phone, const wxString& code)
{
    // Uses the same rule as PlanOk's phone check. The phone is cleaned in place whether or not it
    // passes.
    const wxString problem = mailfilter::CheckPhone(phone, code);
    if (problem.empty())
        return true;
    ShowMessageBox(problem);
    return false;
}

void CMailFilterDlg::OnOkClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    // The choice overrides m_satType only when it has a selection; otherwise the stored type from
    // OnInitDialog goes into the form unchanged.
    if (m_satTypeChoice->GetSelection() != wxNOT_FOUND)
        m_satType = m_satTypeChoice->GetSelection();
    mailfilter::Form form;
    // No selection means no user, even when m_user still holds the registry value.
    form.user = m_userChoice->GetSelection() == wxNOT_FOUND ? wxString() : m_user;
    form.smsMode = m_smsMode;
    form.satType = m_satType;
    form.phone = m_phone;
    form.move = m_move;
    form.setInbound = m_setInbound;
    form.setOutbound = m_setOutbound;
    form.inboundSize = m_inboundSize;
    form.outboundSize = m_outboundSize;
    form.purgeSize = m_purgeSize;
    form.purgeInbox = m_purgeInbox;
    form.purgeBigMail = m_purgeBigMail;
    form.purgeLarger = m_purgeLarger;
    form.sync = m_sync;
    const mailfilter::Plan plan = mailfilter::PlanOk(form);
    // A refusal leaves the dialog open with the user's entries as they were.
    if (!plan.refusal.empty()) {
        ShowMessageBox(plan.refusal);
        return;
    }
    // plan.phone is empty when SMS was Unselected or no phone was typed; in those cases the typed
    // value stays. Otherwise the plan's copy is kept, cleaned when Enable was chosen.
    m_phone = plan.phone.empty() ? m_phone : plan.phone;
    // Carry gets the same form PlanOk saw, since it reads the user and sizes from it.
    mailfilter::Carry(form, plan, m_mailBot);
    EndModal(wxID_OK);
}
