// Starts the user's mail program: one of the shipped ones, the desktop's
// mail program or a command line of the user's. A one-shot object: the
// constructor does the work.
#pragma once

#include <vector>
#include <wx/string.h>

class CLaunchMail {
public:
    // Negative: the program the settings choose after a transfer; 0
    // i.Scribe, 1 Thunderbird, 2 the desktop's mail program, 3 `command`;
    // 4 and above nothing.
    CLaunchMail(int type, const wxString& command);
    virtual ~CLaunchMail() = default;

    void LaunchByType(int type, const wxString& command);
    void LaunchBySettings();
    // The desktop's handler of "mailto" links, started without arguments;
    // with none configured nothing starts and one line is logged.
    void LaunchMailApp();

    // A command line split by Unix rules, no shell involved.
    static std::vector<wxString> SplitCommand(const wxString& command);
    // The argument vector of a desktop file's Exec line, field codes left
    // out.
    static std::vector<wxString> ExecLineArgs(const wxString& exec);
    // The Exec line of the desktop's mailto handler; empty when none.
    static wxString MailtoHandlerExec();
    // How long the desktop may take to name that handler. A desktop's
    // answer takes seconds on a busy computer; only one that has hung is
    // given up on.
    static constexpr int kDesktopAnswerMs = 60000;

private:
    void StartCommand(const wxString& command);
    // Starts the program; tells the user when it cannot be started.
    void Start(const std::vector<wxString>& argv);
};
