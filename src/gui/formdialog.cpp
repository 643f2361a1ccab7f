#include "gui/formdialog.h"

#include <algorithm>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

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

bool Widen(wxWindow& window)
{
    bool widened = false;
    for (wxWindow* child : window.GetChildren()) {
        if (child->IsTopLevel())
            continue;
        widened |= Widen(*child);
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
        widened = true;
    }
    return widened;
}

} // namespace

// Grows the top-level window of `window` to what its content needs now.
void GrowAround(wxWindow& window);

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

void FitAndCentre(wxDialog& dialog, const wxSize& given)
{
    if (wxSizer* sizer = dialog.GetSizer()) {
        sizer->SetSizeHints(&dialog);
        wxSize size = dialog.GetSize();
        size.IncTo(given);
        dialog.SetSize(size);
    }
    dialog.Centre();
    CloseOnEscape(dialog);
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

void WidenFieldsToText(wxWindow& window)
{
    if (Widen(window))
        GrowAround(window);
}

void GrowAround(wxWindow& window)
{
    wxWindow* top = wxGetTopLevelParent(&window);
    if (!top || !top->GetSizer())
        return;
    const wxSize need = top->GetSizer()->ComputeFittingWindowSize(top);
    top->SetMinSize(need);
    wxSize size = top->GetSize();
    size.IncTo(need);
    top->SetSize(size);
    top->Layout();
}

} // namespace form
