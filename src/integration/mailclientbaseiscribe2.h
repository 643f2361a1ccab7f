// The profile writer of the shipped i.Scribe mail program: its options file
// "ScribeOptions.xml" in the data folder (local servers, account with the
// scrambled password, hot folders, mail store), its mail store
// "Folders.mail3" and its toolbar script.
#pragma once

#include <string>
#include <wx/string.h>

#include "integration/mailclientbase.h"

class TiXmlDocument;

class CMailClientBaseIScribe2 : public CMailClientBase {
public:
    // Sets the paths and restores a missing mail store; with no options file
    // yet, restores the whole factory profile (FactoryDefaults).
    CMailClientBaseIScribe2();

    void InitProfile(const char* appPath, const wxString& user, const wxString& fullName,
                     const wxString& appName) override;
    void SetPorts(int pop3Port, int smtpPort) override;
    void Launch() override;
    void Stop() override;
    void SetAccount(wxString user, wxString password) override;
    void FactoryDefaults() override;

    void iScribeCMailClientInit();
    void iScribeInitPaths(const char* appPath, const wxString& user, const wxString& fullName, const wxString& appName);
    void iScribeSetPorts(int pop3Port, int smtpPort);
    void iScribeSetAccountInfo(const wxString& user, const wxString& password);

    // The program folder: setting Misc/scribedir, by default
    // "Scribe.app/Contents/MacOS" in the resources folder.
    static wxString ProgramDir();
    // "binary(<length>,<hex of the scrambled bytes>)".
    static std::string EncodePassword(const std::string& password);
    // The toolbar script naming the gateway's program file.
    static std::string ToolbarScript(const std::string& programFile);

    const wxString& OptionsFile() const { return m_optionsFile; }
    const wxString& MailStorePath() const { return m_mailStorePath; }
    const wxString& ScriptFile() const { return m_scriptFile; }

private:
    bool Load(TiXmlDocument& doc);
    bool Save(TiXmlDocument& doc);

    wxString m_profilePath;
    wxString m_scribeBinDir;
    wxString m_scribeResourcesDir;
    wxString m_scribeAppDir;
    wxString m_gnupgPluginPath;
    wxString m_mailStorePath;
    wxString m_optionsFile;
    wxString m_scriptFile;
    wxString m_processName = "Scribe";
};
