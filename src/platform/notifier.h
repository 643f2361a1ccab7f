// The message boxes of the windowless code ("Message", "Confirm",
// "Fatal Error"). On the GUI thread the application shows the box; from a
// worker thread it posts the box to the GUI thread or logs it, and never
// blocks the worker on a window.
#pragma once

#include <wx/string.h>

class Notifier {
public:
    virtual ~Notifier() = default;
    // An information box with an OK button.
    virtual void Message(const wxString& text, const wxString& caption = "Message") = 0;
    // A yes/no question; a worker thread gets the default answer.
    virtual bool Confirm(const wxString& text, bool defaultAnswer, const wxString& caption = "Confirm") = 0;
    // A start-up failure.
    virtual void Fatal(const wxString& text, const wxString& caption = "Fatal Error") = 0;
};

// The process-wide notifier. Until one is installed, messages go to the log.
Notifier& GetNotifier();
void SetNotifier(Notifier* notifier);
