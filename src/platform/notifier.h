// The message boxes of the windowless code ("Message", "Confirm",
// "Fatal Error"). On the GUI thread the application shows the box; from a
// worker thread it posts the box to the GUI thread or logs it, and never
// blocks the worker on a window. The one question a worker waits for is
// AskAndWait: bounded, and ended early by the worker's own stop.
#pragma once

#include <chrono>
#include <functional>
#include <wx/string.h>

#include "platform/pendinganswer.h"

class Notifier {
public:
    virtual ~Notifier() = default;
    // An information box with an OK button.
    virtual void Message(const wxString& text, const wxString& caption = "Message") = 0;
    // An information box that leaves the window working: no click meant
    // for the window goes to the box, and it closes with its OK. The same
    // box open already is not shown again. By default a Message.
    virtual void Note(const wxString& text, const wxString& caption) { Message(text, caption); }
    // A yes/no question; a worker thread gets the default answer.
    virtual bool Confirm(const wxString& text, bool defaultAnswer, const wxString& caption = "Confirm") = 0;
    // A start-up failure.
    virtual void Fatal(const wxString& text, const wxString& caption = "Fatal Error") = 0;
    // A yes/no question from a worker thread that waits for the answer: it
    // is put to the user on the GUI thread, and the wait ends with the
    // answer, when `stopped` turns true, or after `bound` without one. A
    // notifier that cannot show a question while a worker waits answers
    // through Confirm (default Yes).
    virtual WorkerAnswer AskAndWait(const wxString& text, const wxString& caption, std::chrono::milliseconds bound,
                                    const std::function<bool()>& stopped);
};

// The process-wide notifier. Until one is installed, messages go to the log.
Notifier& GetNotifier();
void SetNotifier(Notifier* notifier);
