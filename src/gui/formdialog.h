// The frame every dialog window is built on. A dialog derives from
// CFormDialog<wxDialog> (fitted and centred) or
// CFormDialog<CPersistentDialog> (reopens with the geometry stored under
// its title), declares its rows in CreateControls, binds its members
// through validators and lists its events; the creation happens here once:
//
//   1. the window, with command events kept inside the dialog and the
//      caption through the translation lookup;
//   2. CreateControls;
//   3. the size: what the content needs (that is also the minimum), and
//      wide enough for the title bar to show the whole title; the size the
//      opener gave is replaced, so no blank band is left below the rows;
//   4. centred; a persistent dialog then applies its stored geometry,
//      never smaller than the content.
//
// Text fields grow to show the values put into them (at the init-dialog
// event and at every TransferDataToWindow), the focus opens on the first
// field a user fills in, and Escape closes every dialog as its close box
// does.
#pragma once

#include <type_traits>
#include <wx/dialog.h>

class wxListBox;
class wxListCtrl;
class wxTopLevelWindow;

#include "gui/persistentdialog.h"

namespace form {

// Step 1 for the two kinds of dialog.
void CreateWindow(wxDialog& dialog, wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                  const wxSize& size, long style);
void CreateWindow(CPersistentDialog& dialog, wxWindow* parent, wxWindowID id, const wxString& caption,
                  const wxPoint& pos, const wxSize& size, long style);
// Step 3, for any window with a sizer: fits it to its content, made wide
// enough for its title.
void FitToContent(wxTopLevelWindow& window);
// Steps 3 and 4 (without the stored geometry), and the Escape key.
void FitAndCentre(wxDialog& dialog);
// Makes the list at least as wide as all its columns (up to most of the
// screen's width), then grows the top-level window around it.
void ShowAllColumns(wxListCtrl& list);
// Selects `row` of the list, gives the list the focus and scrolls the row
// into view; nothing when the list has no such row.
void SelectRow(wxListCtrl& list, long row);
// Makes the list box tall enough to show all its choices (up to ten; the
// toolkit's own estimate leaves out the theme's row padding), then grows
// the top-level window around it.
void ShowAllChoices(wxListBox& list);
// Widens every single-line text field below `window` whose value does not
// show whole (up to a limit), then grows the top-level window to what its
// content and title need (a dialog that fitted itself again in its init
// step is made wide enough for its title again).
void WidenFieldsToText(wxWindow& window);
// Unless the dialog's own init step gave a control inside it the focus (a
// list dialog its list), gives it to the first field a user fills in: the
// first enabled, editable text field that is empty, else the first one,
// else the first control that takes the focus. Without it a dialog whose
// first field is disabled at the init step opens with nothing focused, and
// one whose first field is filled in takes the typing there.
void FocusFirstField(wxDialog& dialog);
// The same choice of field, wherever the focus is now: for a dialog whose
// toolkit parts took it first (a page tree, a default button).
void FocusFieldToFillIn(wxDialog& dialog);

} // namespace form

template <class Base> class CFormDialog : public Base {
    static_assert(std::is_base_of_v<wxDialog, Base>);

public:
    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style)
    {
        form::CreateWindow(*this, parent, id, caption, pos, size, style);
        CreateControls();
        form::FitAndCentre(*this);
        if constexpr (std::is_base_of_v<CPersistentDialog, Base>) {
            if (RestoresGeometry())
                this->RestoreGeometry();
        }
        return true;
    }

    // After the dialog's own init-dialog handler has filled its controls.
    void InitDialog() override
    {
        Base::InitDialog();
        form::WidenFieldsToText(*this);
        form::FocusFirstField(*this);
    }

    bool TransferDataToWindow() override
    {
        const bool done = Base::TransferDataToWindow();
        form::WidenFieldsToText(*this);
        return done;
    }

protected:
    virtual void CreateControls() = 0;
    // False where a persistent dialog always opens fitted and centred (its
    // geometry is still stored when it closes).
    virtual bool RestoresGeometry() const { return true; }
};
