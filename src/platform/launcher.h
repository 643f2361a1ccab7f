// Handing URLs, documents and programs to the desktop. Nothing goes through
// a shell and the current folder of this process is never changed. The
// application uses the desktop's opener ("xdg-open"); tests install a
// recording fake.
#pragma once

#include <vector>
#include <wx/string.h>

class Launcher {
public:
    virtual ~Launcher() = default;
    // Open a URL (with its scheme) in the user's default program for it.
    // True when the opener was started.
    virtual bool OpenUrl(const wxString& url) = 0;
    // Open a document with the program associated with its type. True when
    // the opener was started.
    virtual bool OpenDocument(const wxString& path) = 0;
    // Start a program: argv[0] is the program, the rest its arguments, each
    // passed as it stands. `workDir` (when not empty) becomes the program's
    // current folder. The program is not waited for. True when it started.
    virtual bool StartProgram(const std::vector<wxString>& argv, const wxString& workDir) = 0;
};

// The process-wide launcher. Until one is installed, the desktop launcher
// below is used.
Launcher& GetLauncher();
void SetLauncher(Launcher* launcher);

// The launcher of a Linux desktop: URLs and documents go to "xdg-open"
// (found on PATH), programs are started directly. Started processes are
// reaped when they end. When the opener fails (it cannot start the program
// for the document, say) the user is told through the notifier, naming
// the document and the opener's last error line. Callable from any thread.
class DesktopLauncher : public Launcher {
public:
    bool OpenUrl(const wxString& url) override;
    bool OpenDocument(const wxString& path) override;
    bool StartProgram(const std::vector<wxString>& argv, const wxString& workDir) override;
};
