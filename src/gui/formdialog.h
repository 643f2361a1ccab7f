// The frame every dialog window is built on. A dialog derives from
// CFormDialog<wxDialog> (fitted and centred) or
// CFormDialog<CPersistentDialog> (reopens with the geometry stored under
// its title), declares its rows in CreateControls, binds its members
// through validators and lists its events; the creation happens here once:
//
//   1. the window, with command events kept inside the dialog and the
//      caption through the translation lookup;
//   2. CreateControls;
//   3. the size: at least what the content needs (that is also the
//      minimum), otherwise the size the opener gave;
//   4. centred; a persistent dialog then applies its stored geometry,
//      never smaller than the content.
//
// Text fields grow to show the values put into them (at the init-dialog
// event and at every TransferDataToWindow), and Escape closes every dialog
// as its close box does.
#pragma once

#include <type_traits>
#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>

class wxListCtrl;

#include "gui/persistentdialog.h"

namespace form {

// Step 1 for the two kinds of dialog.
void CreateWindow(wxDialog& dialog, wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                  const wxSize& size, long style);
void CreateWindow(CPersistentDialog& dialog, wxWindow* parent, wxWindowID id, const wxString& caption,
                  const wxPoint& pos, const wxSize& size, long style);
// Steps 3 and 4 (without the stored geometry), and the Escape key.
void FitAndCentre(wxDialog& dialog, const wxSize& given);
// Makes the list at least as wide as all its columns (up to most of the
// screen's width), then grows the top-level window around it.
void ShowAllColumns(wxListCtrl& list);
// Widens every single-line text field below `window` whose value does not
// show whole (up to a limit), then grows the top-level window around them.
void WidenFieldsToText(wxWindow& window);

} // namespace form

template <class Base> class CFormDialog : public Base {
    static_assert(std::is_base_of_v<wxDialog, Base>);

public:
    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style)
    {
        form::CreateWindow(*this, parent, id, caption, pos, size, style);
        CreateControls();
        form::FitAndCentre(*this, size);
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
    }

    bool TransferDataToWindow() override
    {
        const bool done = Base::TransferDataToWindow();
        form::WidenFieldsToText(*this);
        return done;
    }

    static bool ShowToolTips() { return true; }
    // The pictures a dialog shows; a dialog with pictures of its own hides
    // these with its own.
    wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
    wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

protected:
    virtual void CreateControls() = 0;
    // False where a persistent dialog always opens fitted and centred (its
    // geometry is still stored when it closes).
    virtual bool RestoresGeometry() const { return true; }
};
