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

#include "base/fileutil.h"

class CAttachmentDecoder {
public:
    // The decoding program's file name, looked up in the program folder.
    static constexpr const char* kProgramName = "pelmo-decode";
    // How long one decoding may take before the program is stopped.
    static constexpr int kTimeoutSeconds = 120;
    // Changes that limit (tests shorten it); 0 restores kTimeoutSeconds.
    static void SetTimeoutSeconds(int seconds);
    // Test knob: the calls that put a staged file into the output folder
    // (fileutil::SetPlacingCalls, the one placing of every file).
    using PlacingCall = fileutil::PlacingCall;
    static void SetPlacingCalls(PlacingCall link, PlacingCall renameNoReplace, PlacingCall renameOver = nullptr);

    // Decodes the attachments of `mailFile` into `outputFolder` through the
    // decoding program. Each name is reduced to a safe base name in UTF-8
    // (a name that is not UTF-8 is read as Latin-1) and never replaces an
    // existing file (a clash becomes "name (1).ext", ...; the numbers of
    // one name go on from the last one taken, so many attachments of one
    // name cost one try each). The program decodes into a staging folder
    // inside the output folder, its temporary files with it; each file
    // appears in the output folder only once it is complete, moved there
    // by fileutil::PublishExclusive, never over a file. A name the folder's
    // disk refuses (exFAT's ":" or "?") is changed to the one it takes
    // (diskname::DiskName), and a line of its own after the message says
    // so. `names` receives
    // the names of the files placed, in
    // mail order. False when the mail cannot be read, an attachment fails,
    // or the program fails, stops or has to be stopped; nothing is placed
    // then but what an attachment decoded before a failing one gave.
    // `message` says what happened either way. The staging folder is gone
    // when it returns.
    static bool Decode(const wxString& mailFile, const wxString& outputFolder, wxString& message,
                       std::vector<wxString>& names);

    // As Decode, with a staging folder `stagingName` (StagingName) that
    // outlives the call until ForgetStaged: a decoding broken off by a kill
    // and asked for again under the same name goes on where it stopped. A
    // decoding completed before is not run again, and a file placed before
    // keeps its name and is not placed twice; one broken off before it was
    // complete is begun afresh. The caller forgets the staging folder once
    // what was placed is noted where a later run sees it.
    static bool DecodeStaged(const wxString& mailFile, const wxString& outputFolder, const std::string& stagingName,
                             wxString& message, std::vector<wxString>& names);
    // Removes the staging folder `stagingName` of `outputFolder`, if any.
    static void ForgetStaged(const wxString& outputFolder, const std::string& stagingName);
    // The staging folder's name of the decoding `decoding` names (a text
    // that is the same for the same decoding asked for again): hidden, and
    // no name an attachment takes.
    static std::string StagingName(const std::string& decoding);
    // Whether `name` is that of a staging folder (of Decode or
    // DecodeStaged): the decoder's own, never a file of the folder's.
    static bool IsStagingName(const std::string& name);

    // The decoding itself, with the library, in this process. Only the
    // decoding program calls it. Texts are UTF-8. Each attachment is written
    // under its number in the mail's attachments; `names` receives one line
    // per file: that name, "/" and the safe name it asks for.
    static bool DecodeHere(const std::string& mailFile, const std::string& folder, std::string& message,
                           std::vector<std::string>& names);

    // The decoding program: `argv` is the program, the mail file, the
    // output folder and the file to write the result into; its folder takes
    // the library's temporary files. The program ends with its parent. Returns the exit
    // status (0 decoded, 1 not decoded, 2 wrong arguments).
    static int ProgramMain(int argc, char** argv);
};
