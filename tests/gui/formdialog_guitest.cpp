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
    enum { ID_FIELD = 12001, ID_SECRET };
    enum Buttons { kNone, kOkCancel, kOkOnly };

    SmallForm(const wxSize& size, Buttons buttons = kOkCancel) : m_buttons(buttons)
    {
        Create(nullptr, wxID_ANY, "Small Form", wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    }

    void CreateControls() override
    {
        auto* top = new wxBoxSizer(wxVERTICAL);
        SetSizer(top);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        top->Add(row, 0, wxALL, 5);
        AddLabel(this, row, "Minutes:");
        auto* field = new wxTextCtrl(this, ID_FIELD, wxEmptyString, wxDefaultPosition, wxSize(40, -1));
        field->SetValidator(wxTextValidator(wxFILTER_NONE, &value));
        row->Add(field, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
        AddText(this, top, ID_SECRET, &secret, wxTE_PASSWORD);
        if (m_buttons == kOkCancel)
            AddOkCancel(this, top);
        if (m_buttons == kOkOnly) {
            top->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALL, 5);
            SetEscapeId(wxID_OK);
        }
    }

    wxString value;
    wxString secret;

private:
    Buttons m_buttons;
};

} // namespace

TEST(FormDialog, OpensAtTheGivenSizeUnlessTheContentNeedsMore)
{
    const wxSize content = [] {
        SmallForm fitted(wxDefaultSize);
        return fitted.GetSize();
    }();
    struct Case {
        wxSize given;
        wxSize expected;
    } cases[] = {
        {wxDefaultSize, content},
        {wxSize(30, 20), content},
        {wxSize(content.x + 200, content.y + 100), wxSize(content.x + 200, content.y + 100)},
        {wxSize(content.x + 200, 20), wxSize(content.x + 200, content.y)},
    };
    for (const Case& c : cases) {
        SmallForm form(c.given);
        EXPECT_EQ(form.GetSize(), c.expected) << "given " << c.given.x << "x" << c.given.y;
        EXPECT_EQ(form.GetMinSize(), content) << "the content is the least size";
    }
}

TEST(FormDialog, FieldsGrowToShowTheValuesPutIntoThem)
{
    SmallForm form(wxDefaultSize);
    const int before = form.GetSize().x;
    form.value = "34.55 S";
    form.secret = "a very long password that nobody may read";
    form.TransferDataToWindow();
    EXPECT_EQ(testenv::CutTexts(form), std::vector<std::string>{});
    EXPECT_GT(form.GetSize().x, before - 1);
    EXPECT_EQ(form.FindWindow(SmallForm::ID_SECRET)->GetMinSize().x, 250) << "a password field shows dots only";

    // A value longer than any field may grow keeps scrolling inside it.
    form.value = wxString('x', 400);
    form.TransferDataToWindow();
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
        EXPECT_EQ(form.ShowModal(), c.result) << "buttons " << c.buttons;
        EXPECT_TRUE(script.Done());
    }
}
