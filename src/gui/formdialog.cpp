#include "gui/formdialog.h"

#include <algorithm>
#include <vector>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "gui/formrows.h"

namespace form {
namespace {

// A field grows to show its value up to this many pixels; a longer value
// (a deep path, say) scrolls inside the field as before.
constexpr int kWidestField = 600;

void CloseOnEscape(wxDialog& dialog)
{
    // Escape does what the close box does: a Cancel button where there is
    // one, else the dialog ends with wxID_CANCEL. The toolkit's own Escape
    // handling needs a Cancel or OK button and leaves other dialogs open.
    dialog.Bind(wxEVT_CHAR_HOOK, [&dialog](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers())
            dialog.Close();
        else
            event.Skip();
    });
}

// The width at which the window manager's title bar shows the whole title:
// the title in a bold face beside the window's icon and up to three
// buttons.
int TitleWidth(const wxWindow& window)
{
    const auto* top = dynamic_cast<const wxTopLevelWindow*>(&window);
    if (!top || top->GetTitle().empty())
        return 0;
    constexpr int kIconAndButtons = 4 * 24 + 16;
    wxFont bold = window.GetFont();
    bold.MakeBold();
    int width = 0, height = 0;
    window.GetTextExtent(top->GetTitle(), &width, &height, nullptr, nullptr, &bold);
    return width + kIconAndButtons;
}

void Widen(wxWindow& window)
{
    for (wxWindow* child : window.GetChildren()) {
        if (child->IsTopLevel())
            continue;
        Widen(*child);
        wxControl* field = nullptr;
        wxTextEntry* entry = nullptr;
        if (auto* text = dynamic_cast<wxTextCtrl*>(child); text && !text->IsMultiLine())
            field = text, entry = text;
        else if (auto* combo = dynamic_cast<wxComboBox*>(child))
            field = combo, entry = combo;
        if (!field || field->HasFlag(wxTE_PASSWORD))
            continue;
        const int need = std::min(WidthToShow(*field, entry->GetValue()), kWidestField);
        if (need <= field->GetSize().x || need <= field->GetMinSize().x)
            continue;
        field->SetMinSize(wxSize(need, field->GetSize().y));
        field->InvalidateBestSize();
        // A panel between the field and the dialog (a settings page) that
        // was given its minimum at creation takes the new one.
        for (wxWindow* p = field->GetParent(); p && !p->IsTopLevel(); p = p->GetParent())
            if (p->GetSizer() && p->GetMinSize() != wxDefaultSize)
                p->SetMinSize(p->GetSizer()->ComputeFittingWindowSize(p));
    }
}

// Grows the top-level window of `window` to what its content needs now.
void GrowAround(wxWindow& window)
{
    wxWindow* top = wxGetTopLevelParent(&window);
    if (!top || !top->GetSizer())
        return;
    wxSize need = top->GetSizer()->ComputeFittingWindowSize(top);
    need.IncTo(wxSize(TitleWidth(*top), -1));
    top->SetMinSize(need);
    wxSize size = top->GetSize();
    size.IncTo(need);
    top->SetSize(size);
    top->Layout();
}

// Whether `w` and its parents up to `dialog` are shown.
bool ShownIn(const wxWindow& w, const wxWindow& dialog)
{
    for (const wxWindow* p = &w; p && p != &dialog; p = p->GetParent())
        if (!p->IsShown())
            return false;
    return true;
}

// The controls below `window` in the order Tab visits them: the enabled,
// editable text fields, and the first control that takes the focus.
void FocusCandidates(wxWindow& window, wxDialog& dialog, std::vector<wxTextEntry*>& fields, wxWindow*& first)
{
    for (wxWindow* child : window.GetChildren()) {
        if (child->IsTopLevel() || !ShownIn(*child, dialog) || !child->IsEnabled())
            continue;
        wxTextEntry* entry = dynamic_cast<wxTextCtrl*>(child);
        if (auto* combo = dynamic_cast<wxComboBox*>(child))
            entry = combo;
        if (entry && entry->IsEditable())
            fields.push_back(entry);
        if (!first && dynamic_cast<wxControl*>(child) && child->AcceptsFocusFromKeyboard())
            first = child;
        FocusCandidates(*child, dialog, fields, first);
    }
}

} // namespace

void CreateWindow(wxDialog& dialog, wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                  const wxSize& size, long style)
{
    dialog.SetExtraStyle(dialog.GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    dialog.wxDialog::Create(parent, id, wxGetTranslation(caption), pos, size, style, "dialog");
}

void CreateWindow(CPersistentDialog& dialog, wxWindow* parent, wxWindowID id, const wxString& caption,
                  const wxPoint& pos, const wxSize& size, long style)
{
    dialog.SetExtraStyle(dialog.GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    dialog.CPersistentDialog::Create(parent, id, wxGetTranslation(caption), pos, size, style);
}

void FitToContent(wxTopLevelWindow& window)
{
    wxSizer* sizer = window.GetSizer();
    if (!sizer)
        return;
    sizer->SetSizeHints(&window);
    const int title = TitleWidth(window);
    if (window.GetSize().x < title) {
        window.SetMinSize(wxSize(title, window.GetMinSize().y));
        window.SetSize(wxSize(title, window.GetSize().y));
    }
}

void FitAndCentre(wxDialog& dialog)
{
    FitToContent(dialog);
    dialog.Centre();
    CloseOnEscape(dialog);
}

void SelectRow(wxListCtrl& list, long row)
{
    if (row >= list.GetItemCount())
        return;
    list.SetFocus();
    list.SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    list.EnsureVisible(row);
}

void ShowAllColumns(wxListCtrl& list)
{
    int width = 0;
    for (int i = 0; i < list.GetColumnCount(); ++i)
        width += list.GetColumnWidth(i);
    // Room for the frame and a vertical scroll bar.
    width += wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, &list) + 8;
    width = std::min(width, wxGetDisplaySize().x * 9 / 10 - 40);
    if (width <= list.GetMinSize().x)
        return;
    list.SetMinSize(wxSize(width, list.GetMinSize().y));
    list.InvalidateBestSize();
    GrowAround(list);
}

void ShowAllChoices(wxListBox& list)
{
    constexpr int kRowPadding = 8, kFrame = 4;
    const int rows = std::min<int>(static_cast<int>(list.GetCount()), 10);
    const int height = rows * (list.GetCharHeight() + kRowPadding) + kFrame;
    if (height <= list.GetMinSize().y)
        return;
    list.SetMinSize(wxSize(list.GetMinSize().x, height));
    list.InvalidateBestSize();
    GrowAround(list);
}

void WidenFieldsToText(wxWindow& window)
{
    Widen(window);
    GrowAround(window);
}

void FocusFirstField(wxDialog& dialog)
{
    for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
        if (w == &dialog)
            return;
    FocusFieldToFillIn(dialog);
}

void FocusFieldToFillIn(wxDialog& dialog)
{
    std::vector<wxTextEntry*> fields;
    wxWindow* first = nullptr;
    FocusCandidates(dialog, dialog, fields, first);
    auto empty = std::find_if(fields.begin(), fields.end(), [](wxTextEntry* f) { return f->IsEmpty(); });
    if (empty != fields.end())
        first = dynamic_cast<wxWindow*>(*empty);
    else if (!fields.empty())
        first = dynamic_cast<wxWindow*>(fields.front());
    if (first)
        first->SetFocus();
}

} // namespace form
