// Handing URLs, documents and programs to the desktop. Every call goes
// through the process-wide Launcher (platform/launcher.h); none of them
// shows a message.
#pragma once

#include <cstddef>
#include <wx/string.h>

// Open a URL in the user's default browser. A text that begins with a URL
// scheme ("https:", "mailto:", "file:", ...) is passed on unchanged; any
// other text is a file path and becomes the file URL of that path. True
// when the opener could be started.
bool OpenUrl(const wxString& text);

// How OpenFile treats the file it is given.
enum class OpenAs {
    Document, // opened with the program associated with its type
    Program,  // started itself, with the rest of the text as its argument
};

// Open a document, or start a program that the caller names as one.
// `text` is a file path, possibly followed by a blank and an argument (see
// SplitCommandLine). An "html", "htm" or "sgml" file goes to the browser
// through OpenUrl. Otherwise the path is made absolute (a leading "~" is
// the home folder). A document is handed to the desktop's opener and must
// exist; a program is started with the argument, when there is one, as its
// single argument and `workDir` (when not empty) as its current folder.
// Returns true when the opener or the program was started.
bool OpenFile(const wxString& text, OpenAs how = OpenAs::Document, const wxString& workDir = wxEmptyString);

// Error codes of FinderOpenDocuments.
enum : int {
    kOpenDocumentsOk = 0,
    kOpenDocumentsParamErr = -50, // no files given
    kOpenDocumentsNotFound = -43, // a file does not exist
    kOpenDocumentsLaunchErr = -1, // the opener could not be started
};

// Open `count` documents (paths, made absolute), each with its associated
// program. Returns 0 when all were handed over, otherwise the code of the
// first failure; when a file is missing nothing is opened.
int FinderOpenDocuments(size_t count, const wxString* files);

// Split a command text into a program and its arguments: the part before
// the first blank is the program when a file of that name exists, and the
// rest are the arguments; otherwise the whole text is the program (a path
// with blanks in it) and there are no arguments. Always returns true.
bool SplitCommandLine(const wxString& text, wxString& program, wxString& arguments);
