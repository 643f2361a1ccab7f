// One send/receive on the transfer thread (its attempts as the settings
// say), or one password request, with the settings and the data folder
// under $HOME. Prints the result of every EVT_MAIL_DONE it received (70102,
// 70106) and exits 0 only when there was one and it was a success.
//
//   transfer_run [--die-at STEP]        with --die-at the run kills itself
//                                       with SIGKILL when it reaches that step
//   transfer_run --plain-file-at STEP FOLDER
//                                       at that step FOLDER is renamed to
//                                       FOLDER.aside and a plain file takes
//                                       its place
//   transfer_run --request-at STEP      the first time that step comes a
//                                       high-priority request is written into
//                                       the outbox, as the mail robot's
//                                       dialogs write one
//   transfer_run --remove-at STEP FILE  at that step FILE is removed
//   transfer_run --aside-at STEP FOLDER the first time that step comes FOLDER
//                                       is renamed to FOLDER.aside
//   transfer_run --rename-at STEP FROM TO
//                                       the first time that step comes FROM
//                                       (a file or a folder) is renamed TO;
//                                       given twice, both at their steps
//   transfer_run --hard-link-at STEP FILE NAME
//                                       the first time that step comes FILE
//                                       gets NAME as a second name
//   transfer_run --unmount-at STEP FOLDER
//                                       the first time that step comes the
//                                       file system mounted on FOLDER is
//                                       unmounted (a disk pulled)
//   transfer_run --link-at STEP FILE TARGET
//                                       the first time that step comes FILE
//                                       is replaced by a symbolic link to
//                                       TARGET
//   transfer_run --hold-open-at STEP FILE
//                                       the first time that step comes FILE
//                                       is opened for writing and held open
//                                       until the run ends (a writer that
//                                       took it up again)
//   transfer_run --settle               a file of a sending folder goes only
//                                       once it lay still as long as the
//                                       program asks (else at once: the
//                                       tests write their files whole)
//   transfer_run --recover ACCOUNT
//   transfer_run --change ACCOUNT OLD NEW
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>
#include <wx/app.h>
#include <wx/event.h>
#include <wx/init.h>
#include <wx/log.h>

#include "platform/events.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "support/datafolder.h"
#include "transfer/ippasswd.h"
#include "transfer/mail.h"
#include "transfer/mailthread.h"
#include "transfer/sendingfolder.h"

namespace {

std::string g_dieAt;
std::string g_plainFileAt, g_plainFileFolder;
std::string g_requestAt;
std::string g_removeAt, g_removeFile;
std::string g_asideAt, g_asideFolder;
std::string g_unmountAt, g_unmountFolder;
std::string g_linkAt, g_linkFile, g_linkTarget;
std::string g_holdOpenAt, g_holdOpenFile;
struct Rename {
    std::string at, from, to;
};
std::vector<Rename> g_renames;
// Second names made by --hard-link-at (from: the file, to: the name).
std::vector<Rename> g_hardLinks;

void StepHook(const char* step)
{
    if (g_dieAt == step)
        ::kill(::getpid(), SIGKILL);
    if (g_plainFileAt == step) {
        if (std::rename(g_plainFileFolder.c_str(), (g_plainFileFolder + ".aside").c_str()) != 0)
            std::perror("rename");
        if (std::FILE* f = std::fopen(g_plainFileFolder.c_str(), "w"))
            std::fclose(f);
    }
    if (g_requestAt == step) {
        g_requestAt.clear(); // one request, at the first time the step comes
        if (!CInit().CreateMailFile("To: mailbot@far.example\nSubject: request\n\nsize 50", 1))
            std::fprintf(stderr, "the request could not be written\n");
    }
    if (g_removeAt == step && std::remove(g_removeFile.c_str()) != 0)
        std::perror("remove");
    if (g_asideAt == step) {
        g_asideAt.clear();
        if (std::rename(g_asideFolder.c_str(), (g_asideFolder + ".aside").c_str()) != 0)
            std::perror("rename");
    }
    // A second name is made before any rename of the same step.
    for (Rename& hardLink : g_hardLinks)
        if (hardLink.at == step) {
            hardLink.at.clear();
            if (::link(hardLink.from.c_str(), hardLink.to.c_str()) != 0)
                std::perror("link");
        }
    for (Rename& rename : g_renames)
        if (rename.at == step) {
            rename.at.clear();
            if (std::rename(rename.from.c_str(), rename.to.c_str()) != 0)
                std::perror("rename");
        }
    if (g_unmountAt == step) {
        g_unmountAt.clear();
        if (::umount2(g_unmountFolder.c_str(), MNT_DETACH) != 0)
            std::perror("umount");
    }
    if (g_holdOpenAt == step) {
        g_holdOpenAt.clear();
        if (::open(g_holdOpenFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) < 0) // held until the run ends
            std::perror("open");
    }
    if (g_linkAt == step) {
        g_linkAt.clear();
        const std::string made = g_linkFile + ".link";
        if (::symlink(g_linkTarget.c_str(), made.c_str()) != 0 || std::rename(made.c_str(), g_linkFile.c_str()) != 0)
            std::perror("link");
    }
}

// Runs the transfer thread (or a password request) and waits for its one
// result event; prints every result event it received.
int RunThread(int argc, char** argv)
{
    wxEvtHandler sink;
    std::vector<int> results;
    sink.Bind(wxEVT_THREAD, [&](wxThreadEvent& e) {
        if (e.GetId() == EVT_MAIL_DONE)
            results.push_back(e.GetInt());
    });
    std::unique_ptr<CMailThread> thread;
    std::unique_ptr<CIPPasswd> request;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--recover") == 0 && i + 1 < argc)
            request = std::make_unique<CIPPasswd>(&sink, CIPPasswd::MODE_RECOVER, argv[i + 1], "", "");
        if (std::strcmp(argv[i], "--change") == 0 && i + 3 < argc)
            request = std::make_unique<CIPPasswd>(&sink, CIPPasswd::MODE_CHANGE, wxString::FromUTF8(argv[i + 1]),
                                                  wxString::FromUTF8(argv[i + 2]), wxString::FromUTF8(argv[i + 3]));
    }
    if (!request)
        thread = std::make_unique<CMailThread>(&sink);
    if (thread)
        thread->WaitDone(24 * 3600 * 1000);
    else
        request->WaitDone(24 * 3600 * 1000);
    thread.reset();
    request.reset();
    wxTheApp->ProcessPendingEvents();
    for (int r : results)
        std::printf("%d\n", r);
    std::fflush(stdout);
    return results.size() == 1 && results[0] == MAIL_RESULT_OK ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    bool settle = false;
    for (int i = 1; i < argc; ++i)
        settle = settle || std::strcmp(argv[i], "--settle") == 0;
    if (!settle)
        sendingfolder::SetSettleTime(std::chrono::milliseconds(0));
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--die-at") == 0)
            g_dieAt = argv[i + 1];
        if (std::strcmp(argv[i], "--plain-file-at") == 0 && i + 2 < argc) {
            g_plainFileAt = argv[i + 1];
            g_plainFileFolder = argv[i + 2];
        }
        if (std::strcmp(argv[i], "--request-at") == 0)
            g_requestAt = argv[i + 1];
        if (std::strcmp(argv[i], "--remove-at") == 0 && i + 2 < argc) {
            g_removeAt = argv[i + 1];
            g_removeFile = argv[i + 2];
        }
        if (std::strcmp(argv[i], "--rename-at") == 0 && i + 3 < argc)
            g_renames.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
        if (std::strcmp(argv[i], "--hard-link-at") == 0 && i + 3 < argc)
            g_hardLinks.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
        if (std::strcmp(argv[i], "--aside-at") == 0 && i + 2 < argc) {
            g_asideAt = argv[i + 1];
            g_asideFolder = argv[i + 2];
        }
        if (std::strcmp(argv[i], "--unmount-at") == 0 && i + 2 < argc) {
            g_unmountAt = argv[i + 1];
            g_unmountFolder = argv[i + 2];
        }
        if (std::strcmp(argv[i], "--hold-open-at") == 0 && i + 2 < argc) {
            g_holdOpenAt = argv[i + 1];
            g_holdOpenFile = argv[i + 2];
        }
        if (std::strcmp(argv[i], "--link-at") == 0 && i + 3 < argc) {
            g_linkAt = argv[i + 1];
            g_linkFile = argv[i + 2];
            g_linkTarget = argv[i + 3];
        }
    }
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    wxLog::SetActiveTarget(new wxLogStderr());
    testenv::InstallDataFolderContext();
    if (!g_dieAt.empty() || !g_plainFileAt.empty() || !g_requestAt.empty() || !g_removeAt.empty() ||
        !g_asideAt.empty() || !g_unmountAt.empty() || !g_linkAt.empty() || !g_renames.empty() || !g_hardLinks.empty() ||
        !g_holdOpenAt.empty())
        SetTransferStepHook(StepHook);

    return RunThread(argc, argv);
}
