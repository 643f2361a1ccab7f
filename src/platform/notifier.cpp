/*
 * Supplies the fallback notifier, which logs every box, and the process-wide choice between it and
 * an installed one.
 */
#include "platform/notifier.h"

#include <atomic>
#include <wx/log.h>

namespace {

class LogNotifier : public Notifier {
public:
    void Message(const wxString& text, const wxString& caption) override { wxLogMessage("%s: %s", caption, text); }
    bool Confirm(const wxString& text, bool defaultAnswer, const wxString& caption) override
    {
        wxLogMessage("%s: %s", caption, text);
        // Nobody answers a logged question, so the caller's default stands.
        return defaultAnswer;
    }
    void Fatal(const wxString& text, const wxString& caption) override { wxLogError("%s: %s", caption, text); }
};

LogNotifier g_logNotifier;
std::atomic<Notifier*> g_notifier{nullptr};

} // namespace

WorkerAnswer Notifier::AskAndWait(const wxString& text, const wxString& caption, std::chrono::milliseconds,
                                  const std::function<bool()>&)
{
    // The base AskAndWait ignores the bound and the stop test and asks Confirm with Yes as
    // default; the log notifier therefore answers kYes at once.
    return Confirm(text, true, caption) ? WorkerAnswer::kYes : WorkerAnswer::kNo;
}

Notifier& GetNotifier()
{
    Notifier* n = g_notifier.load();
    return n ? *n : static_cast<Notifier&>(g_logNotifier);
}

void SetNotifier(Notifier* notifier) { g_notifier.store(notifier); }
