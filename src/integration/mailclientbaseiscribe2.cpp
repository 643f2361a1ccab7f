/*
 * Keeps i.Scribe's XML options file in the data folder in step with the gateway's settings. The
 * constructor restores the shipped options file when none exists. iScribeCMailClientInit then
 * derives the program's folders from its binary folder and prepares the mail store. Each writer
 * loads the whole document, edits attributes on elements found through null-tolerant lookups and
 * saves the file atomically with owner-only rights. All of this runs under the recursive
 * ProfileWriteLock, so FactoryDefaults may run inside another writer. Load needs m_optionsFile,
 * which only iScribeCMailClientInit sets.
 */
#include "integration/mailclientbaseiscribe2.h"

#include <cstdio>
#include <sys/stat.h>
#include <tinyxml.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include "base/copydir.h"
#include "base/fileutil.h"
#include "integration/mailclientbasethunderbird.h"
#include "integration/profiletools.h"
#include "mailservice/datafolders.h"
#include "mailservice/mailfile.h"
#include "platform/appcontext.h"
#include "platform/launcher.h"
#include "platform/notifier.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "settings/scrambler.h"

namespace {

// An empty folder becomes "/".
wxString WithSlash(wxString folder)
{
    if (!folder.EndsWith("/"))
        folder += "/";
    return folder;
}

// Trailing slashes are stripped first, so wxPathOnly drops the last real component:
// "/A/Scribe.app/Contents/MacOS/" gives "/A/Scribe.app/Contents".
wxString Parent(wxString folder)
{
    while (folder.length() > 1 && folder.EndsWith("/"))
        folder.RemoveLast();
    return wxPathOnly(folder);
}

// A null parent gives null, so a lookup chain stays null past the first missing element and each
// Set on it is skipped.
TiXmlElement* Child(TiXmlNode* parent, const char* name) { return parent ? parent->FirstChildElement(name) : nullptr; }

void Set(TiXmlElement* element, const char* name, const wxString& value)
{
    if (element)
        element->SetAttribute(name, fileutil::ToUtf8(value));
}

void SetInt(TiXmlElement* element, const char* name, int value)
{
    if (element)
        element->SetAttribute(name, value);
}

wxString Get(TiXmlElement* element, const char* name)
{
    const char* value = element ? element->Attribute(name) : nullptr;
    // A missing element or attribute reads as an empty string.
    return value ? wxString::FromUTF8(value) : wxString();
}

// A hot folder: one level, owner-only, and only inside the data folder;
// never one the record of sent mail remembers a file in (datafolders).
void MakeHotFolder(const wxString& path)
{
    if (wxDirExists(path))
        return;
    // A path outside the data folder is never created here.
    if (!fileutil::IsInside(fileutil::ToUtf8(GetAppContext().DataDir()), fileutil::ToUtf8(path)))
        return;
    // One that is away is left missing: the transfer names it.
    datafolders::Make(fileutil::ToUtf8(path));
}

} // namespace

CMailClientBaseIScribe2::CMailClientBaseIScribe2()
{
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    // m_profilePath is set before FactoryDefaults runs, because its Stop returns early on an empty
    // path.
    m_profilePath = WithSlash(GetAppContext().DataDir()) + "ScribeOptions.xml";
    if (wxFileExists(m_profilePath))
        iScribeCMailClientInit();
    else
        FactoryDefaults();
}

wxString CMailClientBaseIScribe2::ProgramDir()
{
    wxString def = WithSlash(GetAppContext().ResourcesDir()) + "Scribe.app/Contents/MacOS";
    return ProgramFolder("scribedir", "Scribe.app/Contents/MacOS", "Scribe", def);
}

void CMailClientBaseIScribe2::iScribeCMailClientInit()
{
    const wxString resources = WithSlash(GetAppContext().ResourcesDir());
    m_scribeBinDir = WithSlash(ProgramDir());
    // Continuing the example, the binary folder ".../Scribe.app/Contents/MacOS/" gives resources
    // ".../Scribe.app/Contents/Resources/" and app folder ".../Scribe.app/".
    const wxString contents = Parent(m_scribeBinDir);
    m_scribeResourcesDir = WithSlash(contents + "/Resources");
    m_scribeAppDir = WithSlash(Parent(contents));
    m_optionsFile = m_profilePath;
    m_scriptFile = m_scribeResourcesDir + "Scripts/pelmo.script";

    wxString base = WithSlash(GetAppContext().DataDir());
    const wxString dest = base + "Folders.mail3";
    // The shipped folders are copied only when the store is missing, so existing mail is never
    // replaced.
    if (!wxDirExists(dest)) {
        const wxString source = resources + "spool/Folders.mail3";
        CInit init;
        const std::string transferDir = fileutil::ToUtf8(init.GetTransferDir());
        if (!wxCopyDir(source, dest, CopyExisting::kReplace, [&](const wxString& folder) {
                // Each folder of the copy is made only when datafolders allows it relative to the
                // transfer folder.
                return datafolders::MayMake(fileutil::ToUtf8(folder), transferDir);
            })) {
            wxLogMessage("Error: Unable to restore iScribe mail folders = %s from %s", dest, source);
            // When the copy fails, the store path is built on the program's binary folder instead.
            base = m_scribeBinDir;
        } else {
            ::chmod(fileutil::ToUtf8(dest).c_str(), 0700);
        }
    }
    m_mailStorePath = base + "Folders.mail3";
    m_gnupgPluginPath = resources + "libScribe_GnuPG.dylib";
}

void CMailClientBaseIScribe2::FactoryDefaults()
{
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    // The program is stopped first so that it cannot write its old options over the restored file.
    Stop();
    const wxString source = WithSlash(GetAppContext().ResourcesDir()) + "ScribeOptions.xml.dist";
    const auto text = fileutil::ReadFile(fileutil::ToUtf8(source));
    // On failure the paths are not initialised again and the account is not rewritten.
    if (!text || !fileutil::WriteFileAtomic(fileutil::ToUtf8(m_profilePath), *text, 0600)) {
        wxLogMessage("Error: Unable to restore profile = %s from %s", m_profilePath, source);
        return;
    }
    iScribeCMailClientInit();
    CRegistry& reg = GetRegistry();
    const t_GatewayInfo gateway = reg.CopyOf(reg.m_GatewayInfo);
    // The account comes from the gateway settings, so a reset keeps the user's login and signature
    // placeholders filled.
    iScribeSetAccountInfo(gateway.username, gateway.password);
}

bool CMailClientBaseIScribe2::Load(TiXmlDocument& doc)
{
    // An empty path means iScribeCMailClientInit has not run yet.
    if (m_optionsFile.empty())
        return false;
    // This TinyXML setting is global; it keeps whitespace in text, such as the line breaks of a
    // signature, as written.
    TiXmlBase::SetCondenseWhiteSpace(false);
    return doc.LoadFile(fileutil::ToUtf8(m_optionsFile).c_str());
}

bool CMailClientBaseIScribe2::Save(TiXmlDocument& doc)
{
    TiXmlPrinter printer;
    printer.SetIndent("\t");
    doc.Accept(&printer);
    return fileutil::WriteFileAtomic(fileutil::ToUtf8(m_optionsFile), printer.Str(), 0600);
}

std::string CMailClientBaseIScribe2::ToolbarScript(const std::string& programFile)
{
    // The script adds a toolbar button whose handler runs programFile through System with an empty
    // argument; Main registers the button through the OnApplicationToolbar callback.
    return "function OnSatButton(Application, Window, Thing, CallbackId)\n"
           "{\n"
           "System(\"" +
        programFile +
        "\", \"\");\n"
        "}\n"
        "\n"
        "function AddSatBtn(Application, Toolbar)\n"
        "{\n"
        "GToolbarAddItem(Toolbar, 35, \"Pelmo\", -1, \"OnSatButton\", 2000);\n"
        "}\n"
        "\n"
        "function Main(App)\n"
        "{\n"
        "AddCallback(\"OnApplicationToolbar\", \"AddSatBtn\");\n"
        "return 1;\n"
        "}\n";
}

std::string CMailClientBaseIScribe2::EncodePassword(const std::string& password)
{
    const std::string scrambled = ScramblePassword(password);
    std::string hex;
    char buf[4];
    for (unsigned char c : scrambled) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    // The count is the length of the plain password, not of the scrambled bytes. For "ab" the
    // result is "binary(2," followed by two lowercase hex digits per scrambled byte, then ")".
    return "binary(" + std::to_string(password.size()) + "," + hex + ")";
}

void CMailClientBaseIScribe2::InitProfile(const char* appPath, const wxString& user, const wxString& fullName,
                                          const wxString& appName)
{
    iScribeInitPaths(appPath, user, fullName, appName);
}

void CMailClientBaseIScribe2::iScribeInitPaths(const char* appPath, const wxString& user, const wxString& fullName,
                                               const wxString& appName)
{
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    // The toolbar script is written only at start-up and only once the program's folders are
    // known.
    if (appPath && !m_scriptFile.empty())
        fileutil::WriteFileAtomic(fileutil::ToUtf8(m_scriptFile), ToolbarScript(appPath), 0644);

    CInit init;
    TiXmlDocument doc;
    if (!Load(doc)) {
        // Keep what could not be read for a look later, then start afresh.
        if (!m_optionsFile.empty() && wxFileExists(m_optionsFile))
            ::rename(fileutil::ToUtf8(m_optionsFile).c_str(), fileutil::ToUtf8(m_optionsFile + ".bad").c_str());
        FactoryDefaults();
        doc = TiXmlDocument();
        // A second failure, for example when the shipped file could not be copied, leaves the
        // options untouched.
        if (!Load(doc)) {
            wxLogMessage("Error: Unable to load ini = %s", m_optionsFile);
            return;
        }
    }
    TiXmlElement* options = Child(&doc, "Options");
    TiXmlElement* account = Child(Child(options, "Accounts"), "Account-0");
    TiXmlElement* identity = Child(account, "Identity");
    TiXmlElement* send = Child(account, "Send");
    TiXmlElement* receive = Child(account, "Receive");
    TiXmlElement* store = Child(Child(options, "MailStores"), "MailStore");

    wxString tags = Get(options, "tags");
    // "work" becomes "work,pelmo" and an empty list becomes "pelmo", so the tag is added at most
    // once.
    if (!tags.Contains("pelmo")) {
        if (!tags.empty())
            tags += ",";
        tags += "pelmo";
    }
    Set(options, "tags", tags);

    CRegistry& reg = GetRegistry();
    const t_SocialMedia social = reg.CopyOf(reg.m_SocialMedia);
    const t_Agent agent = reg.CopyOf(reg.m_Agent);
    SetInt(options, "ResizeImgAttach", social.bResample ? 1 : 0);
    SetInt(options, "ResizeJpegQual", social.ImageQuality);
    SetInt(options, "ResizeMaxPx", social.ImageWidth);
    SetInt(options, "ResizeMaxSize", social.ImageMax);
    Set(options, "author", agent.SupEmail);
    Set(options, "homepage", agent.SupUrl);

    const wxString outbox = WithSlash(init.GetOutBoxDir());
    Set(send, "HotFolder", outbox);
    MakeHotFolder(outbox);
    // The incoming hot folder is set and made only for a user name that may be stored.
    if (CInit::IsStorableUserName(user)) {
        const wxString mailbox = WithSlash(init.GetMailPath()) + MailboxFolderName(user);
        Set(receive, "HotFolder", mailbox);
        MakeHotFolder(mailbox);
    }

    Set(account, "AccName", appName);
    Set(options, "UserName", fullName);
    Set(identity, "Name", fullName);
    Set(store, "Path", m_mailStorePath);
    Set(store, "Name", appName + " Mail");

    Set(options, "SoftwareUpdate", "0");
    // These receive settings are rewritten on every start-up, so the program always fetches
    // automatically over plain POP3 and deletes from the server.
    static const char* const kReceiveFixed[][2] = {
        {"DelIfLarger", "0"},   {"Protocol", "POP3"}, {"CheckEvery", "1"},      {"AuthType", "0"},
        {"LeaveOnServer", "0"}, {"AutoReceive", "1"}, {"DelIfLargerSize", "0"}, {"DeleteAfter", "0"},
        {"MaxSize", "0"},       {"SSL", "0"},         {"SecAuth", "0"},         {"DeleteDays", "0"},
    };
    for (const auto& row : kReceiveFixed)
        Set(receive, row[0], row[1]);
    Set(send, "Auth", "0");
    Set(send, "SSL", "0");
    Set(send, "AuthType", "0");
    Set(options, "SpellCheck", "1");

    const wxString dict = Get(options, "SpellCheckDict");
    // A dictionary with a region such as "en_GB", or none at all, is replaced by "en".
    if (dict.empty() || dict == "0" || dict.Contains("_"))
        Set(options, "SpellCheckDict", "en");

    if (TiXmlElement* plugins = Child(options, "Plugins")) {
        for (TiXmlElement* p = plugins->FirstChildElement(); p; p = p->NextSiblingElement()) {
            // Every plugin whose file names GnuPG is pointed at the bundled library.
            if (!m_gnupgPluginPath.empty() && Get(p, "File").Contains("GnuPG"))
                Set(p, "File", m_gnupgPluginPath);
        }
    }
    Save(doc);
}

void CMailClientBaseIScribe2::SetPorts(int pop3Port, int smtpPort) { iScribeSetPorts(pop3Port, smtpPort); }

void CMailClientBaseIScribe2::iScribeSetPorts(int pop3Port, int smtpPort)
{
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    TiXmlDocument doc;
    if (!Load(doc)) {
        wxLogMessage("Error: Unable to load ini = %s ", m_optionsFile);
        return;
    }
    TiXmlElement* account = Child(Child(Child(&doc, "Options"), "Accounts"), "Account-0");
    TiXmlElement* send = Child(account, "Send");
    TiXmlElement* receive = Child(account, "Receive");
    Set(receive, "Server", "127.0.0.1");
    Set(receive, "Port", wxString::Format("%d", pop3Port));
    Set(send, "Server", wxString::Format("127.0.0.1:%d", smtpPort));
    Save(doc);
}

void CMailClientBaseIScribe2::SetAccount(wxString user, wxString password) { iScribeSetAccountInfo(user, password); }

void CMailClientBaseIScribe2::iScribeSetAccountInfo(const wxString& user, const wxString& password)
{
    CRegistry& reg = GetRegistry();
    // Settings are read before the profile lock is taken, so this lock is not held while the
    // registry is read.
    const wxString address = user + "@" + reg.CopyOf(reg.domain);
    const t_Agent agent = reg.CopyOf(reg.m_Agent);
    const wxString encoded = fileutil::FromUtf8(EncodePassword(fileutil::ToUtf8(password)));

    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    TiXmlDocument doc;
    if (!Load(doc)) {
        wxLogMessage("Error: Unable to load ini = %s ", m_optionsFile);
        return;
    }
    TiXmlElement* account = Child(Child(Child(&doc, "Options"), "Accounts"), "Account-0");
    TiXmlElement* identity = Child(account, "Identity");
    TiXmlElement* receive = Child(account, "Receive");

    wxString sig = Get(identity, "Sig");
    // An existing signature is kept. Its placeholders are replaced each time, but once filled it
    // has none left, so the names from the first fill stay.
    if (sig.empty())
        sig = kDefaultSignatureText;
    sig.Replace("%agent%", agent.CompanyName);
    sig.Replace("%application%", agent.AppName);
    Set(identity, "Sig", sig);
    Set(identity, "Email", address);
    Set(identity, "Reply", address);
    Set(receive, "Password", encoded);
    Set(receive, "Name", user);
    Save(doc);
}

void CMailClientBaseIScribe2::Launch()
{
    const wxString executable = m_scribeBinDir + m_processName;
    // The options file is passed glued to "-o", one of the two forms Stop recognises.
    if (!GetLauncher().StartProgram({executable, "-o" + m_optionsFile}, wxEmptyString))
        GetNotifier().Message("i.Scribe could not be started (" + executable + ").", "Message");
}

void CMailClientBaseIScribe2::Stop()
{
    if (m_profilePath.empty())
        return;
    const std::string file = fileutil::ToUtf8(m_profilePath);
    TerminateAndWait(FindOwnProcesses([&](const std::vector<std::string>& argv) {
        for (size_t i = 1; i < argv.size(); ++i) {
            if (argv[i] == "-o" + file || (argv[i] == "-o" && i + 1 < argv.size() && argv[i + 1] == file))
                return true;
        }
        return false;
    }));
}
