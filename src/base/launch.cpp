/*
 * Routes text to the process-wide launcher. OpenUrl turns a path that has no scheme into a file
 * URL. OpenFile splits a command text into a program and an argument, then sends web pages to
 * OpenUrl, documents to FinderOpenDocuments and programs to StartProgram. FinderOpenDocuments
 * checks that every path exists before it hands any of them over. Paths are made absolute by one
 * shared helper before they leave.
 */
#include "base/launch.h"

#include <vector>
#include <wx/filename.h>
#include <wx/filesys.h>

#include "platform/launcher.h"

namespace {

// True when the text begins with a URL scheme: a letter, then letters,
// digits, "+", "-" or ".", then ":".
bool HasScheme(const wxString& text)
{
    // The first character must be an ASCII letter, so an empty text or "1http:" has no scheme.
    if (text.empty() || !wxIsascii(text[0]) || !wxIsalpha(text[0]))
        return false;
    for (size_t i = 1; i < text.length(); ++i) {
        wxUniChar c = text[i];
        if (c == ':')
            return true;
        if (!c.IsAscii() || !(wxIsalnum(c) || c == '+' || c == '-' || c == '.'))
            return false;
    }
    // Reached when no ":" came before the end, as in "readme.txt".
    return false;
}

wxString NormalisedPath(const wxString& path)
{
    wxFileName fn(path);
    // Example: "~/a/../b.txt" becomes "<home>/b.txt"; dots are folded by name, without looking at
    // links.
    fn.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_TILDE);
    return fn.GetFullPath();
}

} // namespace

bool OpenUrl(const wxString& text)
{
    wxString url = text;
    if (!HasScheme(url))
        url = wxFileSystem::FileNameToURL(wxFileName(text));
    return GetLauncher().OpenUrl(url);
}

bool SplitCommandLine(const wxString& text, wxString& program, wxString& arguments)
{
    program = text;
    arguments.clear();
    wxString first = text.BeforeFirst(' ');
    // Only a text with a blank can split. "/usr/bin/app --x" gives program "/usr/bin/app" and
    // arguments "--x" when that file exists, while "/My Files/a b.txt" stays whole when "/My" is
    // no file.
    if (first != text) {
        if (wxFileExists(first)) {
            program = first;
            arguments = text.AfterFirst(' ');
        }
    }
    return true;
}

bool OpenFile(const wxString& text, OpenAs how, const wxString& workDir)
{
    wxString program, arguments;
    SplitCommandLine(text, program, arguments);

    wxString ext = wxFileName(program).GetExt().Lower();
    if (ext == "html" || ext == "htm" || ext == "sgml") {
        OpenUrl(text);
        return true;
    }

    if (how == OpenAs::Document) {
        // The whole text is normalised here, not the split program, so a document path with blanks
        // is opened as given.
        wxString path = NormalisedPath(text);
        return FinderOpenDocuments(1, &path) == kOpenDocumentsOk;
    }

    std::vector<wxString> argv{NormalisedPath(program)};
    // The rest of the text stays one argument; it is not split again at further blanks.
    if (!arguments.empty())
        argv.push_back(arguments);
    return GetLauncher().StartProgram(argv, workDir);
}

int FinderOpenDocuments(size_t count, const wxString* files)
{
    if (count == 0 || !files)
        return kOpenDocumentsParamErr;
    // Like a file specification, each document is named by its absolute
    // path, and either all of them exist or nothing is opened.
    std::vector<wxString> paths;
    for (size_t i = 0; i < count; ++i) {
        paths.push_back(NormalisedPath(files[i]));
        // Every path is checked before any is opened, so one missing file means nothing is opened.
        if (!wxFileName::Exists(paths.back()))
            return kOpenDocumentsNotFound;
    }
    for (const auto& path : paths)
        if (!GetLauncher().OpenDocument(path))
            return kOpenDocumentsLaunchErr;
    return kOpenDocumentsOk;
}
