// Stand-in for the object over the shipped mail programs, until the
// integration layer provides the real one. It only records its calls, one
// line each, in "mailclients-standin.log" in the data folder.
#pragma once

#include <wx/string.h>

class CMailClientInit {
public:
    CMailClientInit();
    ~CMailClientInit();

    void StopClients();
    void SetAccount(const wxString& user, const wxString& password);
    void InitProfiles(const wxString& programPath, const wxString& user, const wxString& realName,
                      const wxString& appName);

private:
    void Record(const wxString& line);
};
