#include "app/guinotifier.h"

#include <memory>
#include <set>
#include <utility>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgdlg.h> // before the generic box, which builds on it
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <wx/generic/msgdlgg.h>

#include "platform/appcontext.h"

namespace {

// On the GUI thread: the box, unless one with the same caption and text is
// open already. A failure that repeats while nobody is there to close its
// box (the mail program that cannot start after each automatic transfer)
// leaves one box, not a pile of them.
void ShowBoxOnce(const wxString& text, const wxString& caption, long style)
{
    static std::set<std::pair<wxString, wxString>> open;
    const auto key = std::make_pair(caption, text);
    if (!open.insert(key).second)
        return;
    wxMessageBox(text, caption, style);
    open.erase(key);
}

void ShowBox(const wxString& text, const wxString& caption, long style)
{
    if (wxThread::IsMain()) {
        ShowBoxOnce(text, caption, style);
        return;
    }
    if (wxTheApp)
        wxTheApp->CallAfter([text, caption, style] { ShowBoxOnce(text, caption, style); });
}

// The worker's question, a box of its own over the main window that leaves
// the window working: its Stop, its menus and the command channel of a
// second launch still reach the program while the box is open, and a stop
// ends the worker's wait. The box closes as soon as the worker stops
// waiting. Start (tool and menu item) stays disabled while the transfer
// runs, so no second transfer starts meanwhile.
class WorkerQuestionBox : public wxGenericMessageDialog {
public:
    WorkerQuestionBox(wxWindow* parent, std::shared_ptr<PendingAnswer> pending, const wxString& text,
                      const wxString& caption)
        : wxGenericMessageDialog(parent, text, caption, wxYES_NO | wxICON_QUESTION | wxCENTRE),
          m_pending(std::move(pending)), m_watch(this)
    {
        DoCreateMsgdialog();
        // Escape and the title bar's close button say No, as a Yes/No
        // question reads them (left alone, the toolkit would take them for
        // the affirmative button, Yes).
        SetEscapeId(wxID_NO);
        Bind(
            wxEVT_BUTTON, [this](wxCommandEvent&) { Answer(true); }, wxID_YES);
        Bind(
            wxEVT_BUTTON, [this](wxCommandEvent&) { Answer(false); }, wxID_NO);
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Answer(false); });
        Bind(wxEVT_ICONIZE, &WorkerQuestionBox::OnIconize, this);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (m_pending->Abandoned())
                Finish();
        });
        m_watch.Start(static_cast<int>(PendingAnswer::kSlice.count()));
    }

private:
    // The box's frame offers no minimise button, yet some window managers
    // (openbox) put one on every dialog and minimise the window the box
    // belongs to along with it, which left the main window and its Stop off
    // the screen until the wait ended. While the question waits, the box
    // stays on the screen: a minimise is undone, and the window manager
    // brings the window back with it.
    void OnIconize(wxIconizeEvent& event)
    {
        event.Skip();
        if (event.IsIconized())
            CallAfter([this] {
                if (IsBeingDeleted())
                    return;
                Iconize(false);
                Raise();
            });
    }

    // An answer that comes after the worker gave up counts for nothing.
    void Answer(bool yes)
    {
        m_pending->Give(yes);
        Finish();
    }
    void Finish()
    {
        m_watch.Stop();
        Hide();
        Destroy();
    }

    std::shared_ptr<PendingAnswer> m_pending;
    wxTimer m_watch;
};

// An information box that is not modal: the window and its clicks stay
// working while it is open, and it goes with its OK, Escape or close
// button. One with the same caption and text open already is not shown
// again.
class NoteBox : public wxGenericMessageDialog {
public:
    NoteBox(wxWindow* parent, const wxString& text, const wxString& caption)
        : wxGenericMessageDialog(parent, text, caption, wxOK | wxICON_INFORMATION | wxCENTRE),
          m_key(caption, text)
    {
        DoCreateMsgdialog();
        // Long lines are broken to a readable width, as the toolkit's own
        // box does, rather than run off the screen.
        for (wxWindow* child : GetChildren())
            if (auto* line = dynamic_cast<wxStaticText*>(child))
                line->Wrap(FromDIP(kWidth));
        GetSizer()->SetSizeHints(this);
        Fit();
        Centre();
        Bind(
            wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, wxID_OK);
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
            m_watch.Stop();
            Open().erase(m_key);
            Hide();
            Destroy();
        });
        // What it says of the data folder away holds only while the folder
        // is: the note goes once the folder is back.
        if (caption == kDataFolderAwayCaption) {
            m_watch.SetOwner(this);
            Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
                if (DataFolderAway().empty())
                    Close();
            });
            m_watch.Start(kWatchMs);
        }
    }
    static std::set<std::pair<wxString, wxString>>& Open()
    {
        static std::set<std::pair<wxString, wxString>> open;
        return open;
    }

private:
    static constexpr int kWidth = 560;
    static constexpr int kWatchMs = 1000;
    std::pair<wxString, wxString> m_key;
    wxTimer m_watch;
};

void ShowNote(const wxString& text, const wxString& caption)
{
    if (!NoteBox::Open().insert({caption, text}).second)
        return;
    auto* box = new NoteBox(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, text, caption);
    box->Show();
    box->Raise();
}

// On the GUI thread: the worker's question, unless the worker already gave
// up on it.
void ShowWorkerQuestion(const std::shared_ptr<PendingAnswer>& pending, const wxString& text, const wxString& caption)
{
    if (pending->Abandoned())
        return;
    auto* box = new WorkerQuestionBox(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, pending, text, caption);
    box->Show();
    box->Raise();
}

} // namespace

void CGuiNotifier::Message(const wxString& text, const wxString& caption)
{
    ShowBox(text, caption, wxOK | wxICON_INFORMATION | wxCENTRE);
}

void CGuiNotifier::Note(const wxString& text, const wxString& caption)
{
    if (wxThread::IsMain()) {
        ShowNote(text, caption);
        return;
    }
    if (wxTheApp)
        wxTheApp->CallAfter([text, caption] { ShowNote(text, caption); });
}

bool CGuiNotifier::Confirm(const wxString& text, bool defaultAnswer, const wxString& caption)
{
    if (!wxThread::IsMain()) {
        wxLogMessage("%s: %s", caption, text);
        return defaultAnswer;
    }
    // Return takes the answer the caller gave as the safe one.
    const int answer =
        wxMessageBox(text, caption, wxYES_NO | (defaultAnswer ? 0 : wxNO_DEFAULT) | wxICON_QUESTION | wxCENTRE);
    return answer == wxYES;
}

void CGuiNotifier::Fatal(const wxString& text, const wxString& caption)
{
    ShowBox(text, caption, wxOK | wxICON_ERROR | wxCENTRE);
}

WorkerAnswer CGuiNotifier::AskAndWait(const wxString& text, const wxString& caption, std::chrono::milliseconds bound,
                                      const std::function<bool()>& stopped)
{
    if (wxThread::IsMain())
        return Confirm(text, true, caption) ? WorkerAnswer::kYes : WorkerAnswer::kNo;
    if (!wxTheApp) {
        wxLogMessage("%s: %s", caption, text);
        return WorkerAnswer::kUnanswered;
    }
    auto pending = std::make_shared<PendingAnswer>();
    wxTheApp->CallAfter([pending, text, caption] { ShowWorkerQuestion(pending, text, caption); });
    return pending->Wait(bound, stopped);
}
