#include "app/guinotifier.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

namespace {

void ShowBox(const wxString& text, const wxString& caption, long style)
{
    if (wxThread::IsMain()) {
        wxMessageBox(text, caption, style);
        return;
    }
    if (wxTheApp)
        wxTheApp->CallAfter([text, caption, style] { wxMessageBox(text, caption, style); });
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
