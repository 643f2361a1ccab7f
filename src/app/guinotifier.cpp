#include "app/guinotifier.h"

#include <memory>
#include <set>
#include <utility>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgdlg.h> // before the generic box, which builds on it
#include <wx/thread.h>
#include <wx/timer.h>

#include <wx/generic/msgdlgg.h>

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

// On the GUI thread: the worker's question, unless the worker already gave
// up on it. The box is the toolkit's generic one, a dialog of its own that
// can be ended from here: it closes as soon as the worker stops waiting.
void ShowWorkerQuestion(const std::shared_ptr<PendingAnswer>& pending, const wxString& text, const wxString& caption)
{
    if (pending->Abandoned())
        return;
    wxGenericMessageDialog box(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, text, caption,
                               wxYES_NO | wxICON_QUESTION | wxCENTRE);
    wxTimer watch(&box);
    box.Bind(wxEVT_TIMER, [&box, &pending](wxTimerEvent&) {
        if (pending->Abandoned() && box.IsModal())
            box.EndModal(wxID_CANCEL);
    });
    watch.Start(static_cast<int>(PendingAnswer::kSlice.count()));
    const int answer = box.ShowModal();
    watch.Stop();
    // Closing the box counts as No, as a Yes/No box reads it; an answer
    // that comes after the worker gave up counts for nothing.
    pending->Give(answer == wxID_YES);
}

} // namespace

void CGuiNotifier::Message(const wxString& text, const wxString& caption)
{
    ShowBox(text, caption, wxOK | wxICON_INFORMATION | wxCENTRE);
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
