// Decoding the attachments of a received mail (uuencoded, Base64, BinHex,
// yEnc... as the decoding library finds them) into a folder.
//
// The library is old C code that parses whatever a sender puts in a mail,
// and mail to a file-transfer address reaches it from anyone. It therefore
// never runs inside the gateway: each decoding is one short-lived run of
// the small program "pelmo-decode" beside the gateway's own program,
// started with an argument vector, writing only into the folder it is
// given, and its result is checked here before anything is believed. A
// fault of the library (a crash, a loop, a wild write into its own memory)
// then costs that one decoding, never the gateway or a mail.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

class CAttachmentDecoder {
public:
    // The decoding program's file name, looked up in the program folder.
    static constexpr const char* kProgramName = "pelmo-decode";
    // How long one decoding may take before the program is stopped.
    static constexpr int kTimeoutSeconds = 120;
    // Changes that limit (tests shorten it); 0 restores kTimeoutSeconds.
    static void SetTimeoutSeconds(int seconds);

    // Decodes the attachments of `mailFile` into `outputFolder` through the
    // decoding program. Each name is reduced to a safe base name in UTF-8
    // (a name that is not UTF-8 is read as Latin-1) and never replaces an
    // existing file (a clash becomes "name (1).ext", ...). `names` receives
    // the names of the files written, in mail order, each checked to be a
    // new plain file directly inside the folder. False when the mail cannot
    // be read, an attachment fails, or the program fails, stops or has to
    // be stopped; the files it wrote are then removed again. `message` says
    // what happened either way.
    static bool Decode(const wxString& mailFile, const wxString& outputFolder, wxString& message,
                       std::vector<wxString>& names);

    // The decoding itself, with the library, in this process. Only the
    // decoding program calls it. Texts are UTF-8.
    static bool DecodeHere(const std::string& mailFile, const std::string& folder, std::string& message,
                           std::vector<std::string>& names);

    // The decoding program: `argv` is the program, the mail file, the
    // output folder and the file to write the result into. Returns the exit
    // status (0 decoded, 1 not decoded, 2 wrong arguments).
    static int ProgramMain(int argc, char** argv);
};
