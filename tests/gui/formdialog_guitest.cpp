/*
 * Tests the form dialog base through a small form with one narrow bound field, one password field
 * and a chosen set of buttons. The cases cover four behaviours: the dialog sizes itself to its
 * rows and title whatever size it is given, fields widen to show the values put into them, Escape
 * ends the dialog, and the focus starts at the first field still to be filled in. SmallForm's rows
 * come from its CreateControls override, and validators bind them to `value` and `secret`, so
 * TransferDataToWindow moves those strings into the fields.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "gui/formdialog.h"
#include "gui/formrows.h"
#include "support/dialogscript.h"
#include "support/testenv.h"

using testenv::DialogScript;

namespace {

// A small form: one label and one field bound to `value`, the field
// created narrower than most values, and the buttons a case asks for.
class SmallForm : public CFormDialog<wxDialog> {
public:
    // The ids let tests find the fields with FindWindow; ID_SECRET is 12002.
    enum { ID_FIELD = 12001, ID_SECRET };
    enum Buttons { kNone, kOkCancel, kOkOnly };

    SmallForm(const wxSize& size, Buttons buttons = kOkCancel, const wxString& title = "Small Form")
        : m_buttons(buttons)
    {
        // The size is passed on, but the tests expect the dialog to end up at its content's size
        // whatever is given here.
        Create(nullptr, wxID_ANY, title, wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    }

    void CreateControls() override
    {
        auto* top = new wxBoxSizer(wxVERTICAL);
        SetSizer(top);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        top->Add(row, 0, wxALL, 5);
        AddLabel(this, row, "Minutes:");
        // Made 40 px wide so that most values do not fit until the field grows.
        auto* field = new wxTextCtrl(this, ID_FIELD, wxEmptyString, wxDefaultPosition, wxSize(40, -1));
        field->SetValidator(wxTextValidator(wxFILTER_NONE, &value));
        row->Add(field, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
        AddText(this, top, ID_SECRET, &secret, wxTE_PASSWORD);
        if (m_buttons == kOkCancel)
            AddOkCancel(this, top);
        if (m_buttons == kOkOnly) {
            top->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALL, 5);
            // With only an OK button, making OK the escape id means Escape ends the dialog with
            // wxID_OK.
            SetEscapeId(wxID_OK);
        }
    }

    wxString value;
    wxString secret;

private:
    Buttons m_buttons;
};

} // namespace

TEST(FormDialog, OpensAtWhatItsContentNeedsWhateverSizeTheOpenerGives)
{
    // The size a default-sized form takes is the reference that every given size must end up at.
    const wxSize content = [] {
        SmallForm fitted(wxDefaultSize);
        return fitted.GetSize();
    }();
    // The openers give 400 x 300; a larger size than the rows need left a
    // blank band below the buttons.
    for (const wxSize given : {wxDefaultSize, wxSize(30, 20), wxSize(400, 300), wxSize(content.x + 200, 20)}) {
        SmallForm form(given);
        EXPECT_EQ(form.GetSize(), content) << "given " << given.x << "x" << given.y;
        EXPECT_EQ(form.GetMinSize(), content) << "the content is the least size";
        // A best height equal to the actual height means there is no blank band below the buttons.
        EXPECT_EQ(form.GetBestSize().y, form.GetSize().y);
    }
}

TEST(FormDialog, OpensWideEnoughForItsTitle)
{
    const wxString title = "Small Form With A Title Far Longer Than Its Rows";
    SmallForm narrow(wxDefaultSize, SmallForm::kOkCancel, "Small Form");
    SmallForm titled(wxDefaultSize, SmallForm::kOkCancel, title);
    EXPECT_GT(titled.GetSize().x, narrow.GetSize().x);
    // The minimum width equals the opened width, so the title cannot be cut by shrinking the
    // window.
    EXPECT_EQ(titled.GetMinSize().x, titled.GetSize().x) << "and is never made narrower";
    EXPECT_EQ(testenv::CutTexts(titled), std::vector<std::string>{});
}

TEST(FormDialog, FieldsGrowToShowTheValuesPutIntoThem)
{
    SmallForm form(wxDefaultSize);
    const int before = form.GetSize().x;
    form.value = "34.55 S";
    form.secret = "a very long password that nobody may read";
    form.TransferDataToWindow();
    EXPECT_EQ(testenv::CutTexts(form), std::vector<std::string>{});
    // The form may keep its width or widen, but it never gets narrower than before.
    EXPECT_GT(form.GetSize().x, before - 1);
    // The password field gets a fixed 250 px minimum width, since it shows only dots.
    EXPECT_EQ(form.FindWindow(SmallForm::ID_SECRET)->GetMinSize().x, 250) << "a password field shows dots only";

    // A value longer than any field may grow keeps scrolling inside it.
    form.value = wxString('x', 400);
    form.TransferDataToWindow();
    // 400 characters would need far more room; the field stops growing at 600 px or less.
    EXPECT_LE(form.FindWindow(SmallForm::ID_FIELD)->GetSize().x, 600);
}

TEST(FormDialog, EscapeClosesTheDialogAsItsCloseBoxDoes)
{
    struct Case {
        SmallForm::Buttons buttons;
        int result;
    } cases[] = {
        {SmallForm::kNone, wxID_CANCEL},
        {SmallForm::kOkCancel, wxID_CANCEL},
        {SmallForm::kOkOnly, wxID_OK}, // its escape button is OK
    };
    for (const Case& c : cases) {
        DialogScript script;
        script.On("Small Form", [](wxDialog& d) {
            DialogScript::PressEscape(d);
            return 0;
        });
        SmallForm form(wxDefaultSize, c.buttons);
        // The result is wxID_CANCEL unless OK is the escape button, as in kOkOnly.
        EXPECT_EQ(form.ShowModal(), c.result) << "buttons " << c.buttons;
        EXPECT_TRUE(script.Done());
    }
}

TEST(FormDialog, OpensWithTheFocusOnTheFirstFieldAUserFillsIn)
{
    struct Case {
        const char* what;
        wxString value, secret;
        std::function<void(SmallForm&)> init; // the dialog's own init step
        int focused;
    } cases[] = {
        {"both empty", "", "", nullptr, SmallForm::ID_FIELD},
        {"the first filled in", "34.5", "", nullptr, SmallForm::ID_SECRET},
        {"both filled in", "34.5", "secret", nullptr, SmallForm::ID_FIELD},
        {"the first disabled at init", "", "", [](SmallForm& f) { f.FindWindow(SmallForm::ID_FIELD)->Disable(); },
         SmallForm::ID_SECRET},
        {"the dialog's own choice", "", "", [](SmallForm& f) { f.FindWindow(wxID_CANCEL)->SetFocus(); }, wxID_CANCEL},
    };
    for (const Case& c : cases) {
        DialogScript script;
        int focused = wxID_NONE;
        script.On("Small Form", [&](wxDialog& d) {
            wxWindow* focus = wxWindow::FindFocus();
            // Counts the focus only if it lies inside this dialog; otherwise it records wxID_NONE.
            focused = focus && wxGetTopLevelParent(focus) == &d ? focus->GetId() : wxID_NONE;
            DialogScript::PressEscape(d);
            return 0;
        });
        SmallForm form(wxDefaultSize);
        form.value = c.value;
        form.secret = c.secret;
        form.Bind(wxEVT_INIT_DIALOG, [&](wxInitDialogEvent& event) {
            event.Skip(); // the fields are filled after this
            if (c.init)
                c.init(form);
        });
        form.ShowModal();
        // An empty first field takes the focus; a filled first field passes it to the empty second
        // one; a disabled field is skipped; and a focus the dialog sets itself during init is
        // kept.
        EXPECT_EQ(focused, c.focused) << c.what;
        EXPECT_TRUE(script.Done());
    }
}
