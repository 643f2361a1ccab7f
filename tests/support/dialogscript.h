// Drives modal dialogs under Xvfb from a test's script. While a
// DialogScript lives it is the toolkit's modal-dialog hook: every dialog
// that is about to run modally (the one the test opens as its opener would,
// and every box, file dialog or editor that one opens) is matched, in
// order, against the steps the test queued.
//
// - A dialog of the program is shown; its step runs inside its modal loop
//   (posted to it once the window is on screen) and drives the controls by
//   sending them the events a user's click or typing sends. The step must
//   end the dialog (a click on OK or Cancel); if it does not, the dialog is
//   cancelled and the test fails.
// - The toolkit's own boxes (message, file and directory dialogs, choice
//   lists) are never shown: the step's return value is the answer (wxID_OK,
//   wxID_YES, wxID_NO, wxID_CANCEL...). A file dialog's step chooses its path.
//   A step that returns wxID_NONE lets the box be shown, for a box that the
//   program closes by itself (the step may keep the dialog to look at it).
// A dialog that no step expects is cancelled and fails the test, so a
// script never hangs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/debug.h>
#include <wx/modalhook.h>
#include <wx/string.h>

class wxDialog;
class wxListCtrl;
class wxTimer;
class wxWindow;

namespace testenv {

class DialogScript : public wxModalDialogHook {
public:
    using Step = std::function<int(wxDialog&)>;

    DialogScript();
    ~DialogScript() override;

    // Queues a step for the next dialog; its title must start with `title`.
    DialogScript& On(const wxString& title, Step step);
    // A "Message" box (or a box titled `title`) whose text starts with
    // `text`, answered with OK.
    DialogScript& Message(const wxString& text, const wxString& title = "Message");
    // A "Confirm" box whose text starts with `text`, answered Yes or No.
    DialogScript& Confirm(const wxString& text, bool yes);
    // A file dialog whose title starts with `title`, closed with `path`.
    DialogScript& File(const wxString& title, const wxString& path);

    // True when every queued step was used.
    bool Done() const { return m_steps.empty(); }
    // "title: text" of every box met, in order.
    const std::vector<std::string>& Boxes() const { return m_boxes; }

    // Control helpers for steps. Each finds the control by id inside the
    // dialog and fails the test when it is missing.
    static void Click(wxWindow& dialog, int id);                        // a button
    static void Type(wxWindow& dialog, int id, const wxString& text);   // a text field
    static wxString TextOf(wxWindow& dialog, int id);                   // a text field or label
    static void Check(wxWindow& dialog, int id, bool on);               // a check box
    static void Choose(wxWindow& dialog, int id, const wxString& item); // a choice or list box
    static void Select(wxWindow& dialog, int id);                       // a radio button
    static bool IsEnabled(wxWindow& dialog, int id);
    static void PressEscape(wxWindow& window); // as the keyboard sends it

    // Saves the window as it is on screen (after checking that no text in
    // it is cut, see CutTexts) to
    // <build>/test-output/screenshots/<title>.png (or <name>.png, for
    // several states of one window); returns the path.
    static std::string Screenshot(wxWindow& window, const std::string& name = "");

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    struct Queued {
        wxString title;
        Step step;
    };
    void RunStep(wxDialog* dialog, Step step);

    std::vector<Queued> m_steps; // front first
    // The program's dialogs in their modal runs, the innermost last: a step
    // waits while a dialog its dialog opened (from its init step, say) is
    // still running above it.
    std::vector<wxDialog*> m_open;
    std::vector<std::unique_ptr<wxTimer>> m_timers;
    wxAssertHandler_t m_previousAssertHandler = nullptr;
    std::vector<std::string> m_boxes;
    // A toolkit box its step let be shown, while it runs.
    wxDialog* m_letThrough = nullptr;
};

// The texts of `window` that do not show whole: its title where the title
// bar is too narrow for it; below it, values of single-line fields (combo
// boxes with their drop-down button), list column headings, list box
// choices, labels, check boxes and buttons, and every control that reaches
// past the window's edge (class name and text of each). Screenshot fails
// the test on every one.
std::vector<std::string> CutTexts(wxWindow& window);

// Lets pending events and drawing happen for about `ms` milliseconds.
void Settle(int ms = 150);

// Runs the toolkit's loop (timers included) for `ms` milliseconds.
void RunFor(int ms);
// Runs the toolkit's loop until `done` holds or `ms` milliseconds have
// passed; whether it holds.
template <class F> bool RunUntil(F done, int ms = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end)
        RunFor(20);
    return done();
}

// A click on a list's column header, as the list control sends it.
void ClickColumn(wxListCtrl& list, int column);

} // namespace testenv
