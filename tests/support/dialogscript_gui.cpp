#include "dialogscript.h"

#include "testenv.h"

#include "gui/formdialog.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#ifndef PELMO_BINARY_DIR
#define PELMO_BINARY_DIR "."
#endif

namespace testenv {

namespace {

bool IsToolkitBox(wxDialog* dialog)
{
    return dynamic_cast<wxMessageDialogBase*>(dialog) || dynamic_cast<wxFileDialogBase*>(dialog) ||
        dynamic_cast<wxDirDialogBase*>(dialog);
}

// Runs a function once from a timer.
class OneShot : public wxTimer {
public:
    explicit OneShot(std::function<void()> run) : m_run(std::move(run)) {}
    void Notify() override
    {
        if (m_run) {
            auto run = std::move(m_run);
            m_run = nullptr;
            run();
        }
    }

private:
    std::function<void()> m_run;
};

// The native file and folder dialogs keep their title as their message
// until they are shown.
wxString TitleOf(wxDialog* dialog)
{
    if (auto* file = dynamic_cast<wxFileDialogBase*>(dialog))
        return file->GetMessage();
    if (auto* folder = dynamic_cast<wxDirDialogBase*>(dialog))
        return folder->GetMessage();
    return dialog->GetTitle();
}

template <class T> T* Find(wxWindow& dialog, int id)
{
    T* control = dynamic_cast<T*>(dialog.FindWindow(id));
    EXPECT_NE(control, nullptr) << "no control " << id << " of the expected kind in \"" << dialog.GetLabel() << "\"";
    return control;
}

} // namespace

void Settle(int ms)
{
    for (int waited = 0; waited < ms; waited += 10) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
}

void RunFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        wxMilliSleep(10);
    }
}

namespace {
// A failed toolkit assertion would open a box of its own and stop the run:
// it fails the test instead.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "toolkit assertion " << cond << " (" << msg << ") in " << func << " at " << file << ":" << line;
}
} // namespace

DialogScript::DialogScript()
{
    Register();
    m_previousAssertHandler = wxSetAssertHandler(&FailOnAssert);
}

DialogScript::~DialogScript()
{
    wxSetAssertHandler(m_previousAssertHandler);
    Unregister();
    EXPECT_TRUE(m_steps.empty()) << m_steps.size() << " dialog steps were never used, the first for \""
                                 << m_steps.front().title << "\"";
}

DialogScript& DialogScript::On(const wxString& title, Step step)
{
    m_steps.push_back({title, std::move(step)});
    return *this;
}

DialogScript& DialogScript::Message(const wxString& text, const wxString& title)
{
    return On(title, [text](wxDialog& d) {
        auto& box = dynamic_cast<wxMessageDialogBase&>(d);
        EXPECT_TRUE(box.GetMessage().StartsWith(text))
            << "message \"" << box.GetMessage() << "\", expected \"" << text << "\"";
        return int(wxID_OK);
    });
}

DialogScript& DialogScript::Confirm(const wxString& text, bool yes)
{
    return On("Confirm", [text, yes](wxDialog& d) {
        auto& box = dynamic_cast<wxMessageDialogBase&>(d);
        EXPECT_TRUE(box.GetMessage().StartsWith(text))
            << "question \"" << box.GetMessage() << "\", expected \"" << text << "\"";
        return int(yes ? wxID_YES : wxID_NO);
    });
}

DialogScript& DialogScript::File(const wxString& title, const wxString& path)
{
    return On(title, [path](wxDialog& d) {
        auto* file = dynamic_cast<wxFileDialog*>(&d);
        EXPECT_NE(file, nullptr) << "not a file dialog";
        if (!file)
            return int(wxID_CANCEL);
        file->SetPath(path);
        return int(wxID_OK);
    });
}

int DialogScript::Enter(wxDialog* dialog)
{
    // The toolkit's generic box runs the hook once more from inside its own
    // modal run: a box its step let through is met again, not a new one.
    if (dialog == m_letThrough)
        return wxID_NONE;
    const wxString title = TitleOf(dialog);
    wxString text;
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
        text = box->GetMessage();
    m_boxes.push_back((title + ": " + text).utf8_string());

    const bool toolkit = IsToolkitBox(dialog);
    if (m_steps.empty() || !title.StartsWith(m_steps.front().title)) {
        ADD_FAILURE() << "unexpected dialog \"" << title << "\" " << text
                      << (m_steps.empty() ? wxString(" (no step left)")
                                          : " (expected \"" + m_steps.front().title + "\")");
        if (toolkit)
            return wxID_CANCEL;
        m_open.push_back(dialog);
        dialog->CallAfter([dialog] { dialog->EndModal(wxID_CANCEL); });
        return wxID_NONE;
    }
    Step step = std::move(m_steps.front().step);
    m_steps.erase(m_steps.begin());
    if (toolkit) {
        const int answer = step(*dialog);
        if (answer == wxID_NONE)
            m_letThrough = dialog;
        return answer;
    }
    // The program's own dialog: shown, and the step runs in its modal loop,
    // started from a timer (a nested modal loop run from the toolkit's idle
    // processing would never get its windows drawn).
    m_open.push_back(dialog);
    m_timers.push_back(std::make_unique<OneShot>([this, dialog, step] { RunStep(dialog, step); }));
    m_timers.back()->StartOnce(20);
    return wxID_NONE;
}

void DialogScript::RunStep(wxDialog* dialog, Step step)
{
    if (!m_open.empty() && m_open.back() != dialog) {
        // A dialog it opened before its own loop began still runs: wait.
        m_timers.push_back(std::make_unique<OneShot>([this, dialog, step] { RunStep(dialog, step); }));
        m_timers.back()->StartOnce(50);
        return;
    }
    Settle();
    // Every dialog of the program opens with the focus on one of its
    // controls (its first field, or what its own init step chose): with
    // none, Escape and typing do nothing until the user clicks a field.
    if (dynamic_cast<CFormDialog<wxDialog>*>(dialog) || dynamic_cast<CFormDialog<CPersistentDialog>*>(dialog)) {
        wxWindow* focus = wxWindow::FindFocus();
        EXPECT_TRUE(focus && focus != dialog && wxGetTopLevelParent(focus) == dialog)
            << "\"" << dialog->GetTitle() << "\" opens with no control focused";
    }
    step(*dialog);
    if (dialog->IsModal()) {
        ADD_FAILURE() << "the step for \"" << dialog->GetTitle() << "\" did not end it";
        dialog->EndModal(wxID_CANCEL);
    }
}

void DialogScript::Exit(wxDialog* dialog)
{
    std::erase(m_open, dialog);
    if (dialog == m_letThrough)
        m_letThrough = nullptr;
}

void DialogScript::Click(wxWindow& dialog, int id)
{
    auto* button = Find<wxButton>(dialog, id);
    if (!button)
        return;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
    Settle(30);
}

void DialogScript::Type(wxWindow& dialog, int id, const wxString& text)
{
    if (auto* field = Find<wxTextCtrl>(dialog, id))
        field->SetValue(text); // sends the text event a user's typing sends
}

wxString DialogScript::TextOf(wxWindow& dialog, int id)
{
    wxWindow* w = dialog.FindWindow(id);
    if (auto* field = dynamic_cast<wxTextCtrl*>(w))
        return field->GetValue();
    EXPECT_NE(w, nullptr) << "no control " << id;
    return w ? w->GetLabel() : wxString();
}

void DialogScript::Check(wxWindow& dialog, int id, bool on)
{
    auto* box = Find<wxCheckBox>(dialog, id);
    if (!box)
        return;
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(on ? 1 : 0);
    box->GetEventHandler()->ProcessEvent(event);
}

void DialogScript::Choose(wxWindow& dialog, int id, const wxString& item)
{
    wxWindow* w = dialog.FindWindow(id);
    wxEventType type;
    int selection;
    if (auto* choice = dynamic_cast<wxChoice*>(w)) {
        EXPECT_TRUE(choice->SetStringSelection(item)) << "no item " << item;
        type = wxEVT_CHOICE;
        selection = choice->GetSelection();
    } else if (auto* list = dynamic_cast<wxListBox*>(w)) {
        EXPECT_TRUE(list->SetStringSelection(item)) << "no item " << item;
        type = wxEVT_LISTBOX;
        selection = list->GetSelection();
    } else {
        ADD_FAILURE() << "no choice or list box " << id;
        return;
    }
    wxCommandEvent event(type, id);
    event.SetInt(selection);
    event.SetString(item);
    event.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(event);
}

void DialogScript::Select(wxWindow& dialog, int id)
{
    auto* radio = Find<wxRadioButton>(dialog, id);
    if (!radio)
        return;
    radio->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, id);
    event.SetEventObject(radio);
    event.SetInt(1);
    radio->GetEventHandler()->ProcessEvent(event);
}

bool DialogScript::IsEnabled(wxWindow& dialog, int id)
{
    wxWindow* w = dialog.FindWindow(id);
    EXPECT_NE(w, nullptr) << "no control " << id;
    dialog.UpdateWindowUI(wxUPDATE_UI_RECURSE);
    return w && w->IsEnabled();
}

void DialogScript::PressEscape(wxWindow& window)
{
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(&window);
    window.GetEventHandler()->ProcessEvent(key);
}

namespace {

// Whether `w` lies in its window's client area (a frame's tool and status
// bars lie outside it).
bool InClientArea(wxWindow& w)
{
    wxWindow* below = &w;
    while (below->GetParent() && !below->GetParent()->IsTopLevel())
        below = below->GetParent();
    auto* top = dynamic_cast<wxTopLevelWindow*>(below->GetParent());
    return top && top->IsClientAreaChild(below);
}

void CutTextsBelow(wxWindow& window, const wxRect& inside, std::vector<std::string>& cut)
{
    auto report = [&](wxWindow& w, const wxString& text, const char* how = "") {
        cut.push_back(wxString(w.GetClassInfo()->GetClassName()).utf8_string() + " \"" + text.utf8_string() + "\"" +
                      how);
    };
    for (wxWindow* child : window.GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown())
            continue;
        CutTextsBelow(*child, inside, cut);
        const int width = child->GetSize().x;
        // A control that reaches past the edge of the window is cut there,
        // whatever it shows (a box's frame around controls is not itself
        // cut: the controls in it are checked).
        if (dynamic_cast<wxControl*>(child) && !dynamic_cast<wxStaticBox*>(child) && InClientArea(*child) &&
            !inside.Contains(child->GetScreenRect()))
            report(*child, child->GetLabel(), " beyond the window's edge");
        wxTextEntry* entry = nullptr;
        if (auto* text = dynamic_cast<wxTextCtrl*>(child);
            text && !text->IsMultiLine() && !text->HasFlag(wxTE_PASSWORD))
            entry = text;
        else if (auto* combo = dynamic_cast<wxComboBox*>(child))
            entry = combo;
        if (entry) {
            // The toolkit's own measure of the field that shows the value:
            // its frame and padding, and a combo box's drop-down button.
            const auto* field = dynamic_cast<wxControl*>(child);
            const int need = field->GetSizeFromTextSize(field->GetTextExtent(entry->GetValue()).x).x;
            if (need > width)
                report(*child, entry->GetValue());
        } else if (auto* list = dynamic_cast<wxListCtrl*>(child); list && list->InReportView()) {
            for (int i = 0; i < list->GetColumnCount(); ++i) {
                wxListItem column;
                column.SetMask(wxLIST_MASK_TEXT);
                list->GetColumn(i, column);
                if (list->GetTextExtent(column.GetText()).x + 8 > list->GetColumnWidth(i))
                    report(*child, column.GetText());
            }
        } else if (auto* choices = dynamic_cast<wxListBox*>(child)) {
            // A list of up to ten choices shows them all; a row of this
            // theme is the text and 6 pixels.
            const int rowsShown = choices->GetClientSize().y / (choices->GetCharHeight() + 6);
            for (unsigned i = 0; i < choices->GetCount(); ++i) {
                if (choices->GetTextExtent(choices->GetString(i)).x + 8 > choices->GetClientSize().x)
                    report(*child, choices->GetString(i));
                else if (int(i) >= rowsShown && choices->GetCount() <= 10)
                    report(*child, choices->GetString(i), " below the list's edge");
            }
        } else if (dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxCheckBox*>(child) ||
                   dynamic_cast<wxRadioButton*>(child) || dynamic_cast<wxButton*>(child)) {
            if (width < child->GetBestSize().x)
                report(*child, child->GetLabel());
        }
    }
}

} // namespace

std::vector<std::string> CutTexts(wxWindow& window)
{
    std::vector<std::string> cut;
    wxWindow* top = wxGetTopLevelParent(&window);
    if (!top)
        return cut;
    // The window manager's title bar puts the title, in a bold face, beside
    // the window's icon and up to three buttons of about 24 pixels.
    if (auto* frame = dynamic_cast<wxTopLevelWindow*>(&window); frame && !frame->GetTitle().empty()) {
        wxFont bold = frame->GetFont();
        bold.MakeBold();
        int title = 0, height = 0;
        frame->GetTextExtent(frame->GetTitle(), &title, &height, nullptr, nullptr, &bold);
        if (title + 4 * 24 + 8 > frame->GetSize().x)
            cut.push_back("title \"" + frame->GetTitle().utf8_string() + "\" wider than its window");
    }
    const wxRect inside(top->ClientToScreen(wxPoint(0, 0)), top->GetClientSize());
    CutTextsBelow(window, inside, cut);
    return cut;
}

std::string DialogScript::Screenshot(wxWindow& window, const std::string& name)
{
    // Without a window manager the X server keeps a window that reopens
    // with a stored geometry where it was first mapped; a move puts it
    // where it is said to be, so that the picture is of the window.
    if (window.IsTopLevel()) {
        const wxPoint at = window.GetPosition();
        window.Move(at + wxPoint(1, 1));
        window.Move(at);
    }
    window.Raise();
    window.Refresh();
    window.Update();
    Settle(300);
    // Whatever a person would look at is shown whole.
    for (const std::string& cut : CutTexts(window))
        ADD_FAILURE() << "cut on screen: " << cut;
    const wxRect rect = window.GetScreenRect();
    const std::filesystem::path folder = std::filesystem::path(PELMO_BINARY_DIR) / "test-output" / "screenshots";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / ((name.empty() ? window.GetLabel().utf8_string() : name) + ".png")).string();
    // The X server's own picture of the screen: the toolkit's screen
    // context does not see windows drawn inside a nested modal loop.
    const std::string crop = std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" +
        std::to_string(rect.x) + "+" + std::to_string(rect.y);
    const RunResult r = Run("import -window root -crop " + crop + " +repage " + ShellQuote(path) + " 2>&1");
    EXPECT_EQ(r.status, 0) << "import: " << r.out;
    return path;
}

void ClickColumn(wxListCtrl& list, int column)
{
    wxListEvent event(wxEVT_LIST_COL_CLICK, list.GetId());
    event.SetEventObject(&list);
    event.m_col = column;
    list.GetEventHandler()->ProcessEvent(event);
}

} // namespace testenv
