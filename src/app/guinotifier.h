// The message boxes of the windowless code, shown by the application: at
// once on the GUI thread, queued to it from other threads (a worker never
// waits on a box; a question from a worker gets its default answer).
#pragma once

#include "platform/notifier.h"

class CGuiNotifier : public Notifier {
public:
    void Message(const wxString& text, const wxString& caption) override;
    bool Confirm(const wxString& text, bool defaultAnswer, const wxString& caption) override;
    void Fatal(const wxString& text, const wxString& caption) override;
};
