// The message boxes of the windowless code, shown by the application: at
// once on the GUI thread, queued to it from other threads (Confirm from a
// worker gets its default answer). A worker that must have the answer asks
// with AskAndWait: the question is shown on the GUI thread while the worker
// waits, bounded, in a box that leaves the main window and the command
// channel working (so the window's Stop ends the wait), and the box closes
// by itself when the worker stops waiting (stopped, or no answer in time).
// Escape and the box's close button answer No. A Message or Fatal box whose
// caption and text are open on the screen already is not shown again. A
// Note is a box of its own beside the window, which stays working.
#pragma once

#include "platform/notifier.h"

class CGuiNotifier : public Notifier {
public:
    void Message(const wxString& text, const wxString& caption) override;
    void Note(const wxString& text, const wxString& caption) override;
    bool Confirm(const wxString& text, bool defaultAnswer, const wxString& caption) override;
    void Fatal(const wxString& text, const wxString& caption) override;
    WorkerAnswer AskAndWait(const wxString& text, const wxString& caption, std::chrono::milliseconds bound,
                            const std::function<bool()>& stopped) override;
};
