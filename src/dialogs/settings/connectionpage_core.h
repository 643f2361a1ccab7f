// The Connection page without its window: the values of the Connection
// group as the page shows them, the enable rules that depend on the chosen
// connection type and location, the saved connection profiles
// ("conprof.dat") and the checks and save of OK. Nothing here changes the
// settings object before Save.
#pragma once

#include <climits>
#include <map>
#include <vector>
#include <wx/string.h>

#include "base/numbertext.h"
#include "settings/records.h"

// The saved profiles, in file order.
using t_DUNInfoArray = std::vector<t_DUNInfo>;

// "conprof.dat" in the data folder.
wxString ProfileFilePath();
// Replaces `profiles` with the file's; false when the file is missing or
// damaged (the profiles before the damage are kept).
bool LoadProfiles(t_DUNInfoArray& profiles);
// Writes the whole list, atomically and owner-only (passwords in clear).
bool SaveProfiles(const t_DUNInfoArray& profiles);

class CConnectionPageCore {
public:
    static constexpr const char* kNetworkConnection = "Network Connection";
    static constexpr const char* kDefault = "Default";

    // Reads the Connection group (a copy), the locations, the types and the
    // saved profiles.
    void Load();
    // Copies a record into the page values.
    void ShowProfile(const t_DUNInfo& record);

    // The enable rules from the current values.
    struct Enables {
        bool override = false; // ISP account, dial override, leave open, use if open
        bool ipdial = false;   // device password, IP override
    };
    Enables GetEnables();
    // After a change of an override box, the type or the location: empties
    // the text of an override that is off, then fills empty texts with the
    // type's dial number and device address.
    void Refresh();
    // The "Default" buttons: the text refilled from the type.
    void DefaultPhone();
    void DefaultHostPort();

    // The choices.
    std::vector<wxString> ProfileChoices() const; // "Default", then the saved names
    const std::vector<wxString>& Locations() const { return m_locations; }
    const std::vector<wxString>& TypeNames() const { return m_typeNames; }

    // Copies the page into a record; the message when a number, the dial
    // override's number or the host:port text is refused (the record is
    // then left as it was).
    wxString Collect(t_DUNInfo& record);
    // OK: the check alone, and the save (group and profile file).
    wxString Check();
    wxString Save();

    // The profile buttons. Empty when done, else the message.
    wxString SaveProfileAs();
    // Deletes the saved profile of that name (memory only); false when none.
    bool DeleteProfile(const wxString& name);
    // Shows the saved profile of that name; false (nothing changes) for
    // "Default" or an unknown name.
    bool SelectProfile(const wxString& name);
    int FindProfile(const wxString& name) const;

    // Page values.
    wxString saveAsName, userName, password, phone, devPassword, hostPort;
    bool dialOverride = false, ipOverride = false, leaveOpen = false, useIfOpen = false, persist = false;
    NumberText attempts = 0, secs = 0;
    int locationIndex = 0, typeIndex = -1;
    t_DUNInfoArray profiles;

    // The most connection attempts, and the longest wait between two, that
    // the transfer can count: its attempt counter goes one past the last
    // attempt, and it counts the wait in int milliseconds.
    static constexpr int kMaxAttempts = INT_MAX - 1;
    static constexpr int kMaxWaitSeconds = INT_MAX / 1000;

private:
    wxString NumbersRefusal() const;
    // The message when the dial override's number, in use, is no number to
    // dial (platform/dialnumber.h); it is stored as typed and dialled
    // without its separators.
    wxString PhoneRefusal();
    int SelectedTypeId();
    bool TypeAllowsOverride(bool fallback);
    void FillTypeDefaults(bool typeHasIpDial);

    std::vector<wxString> m_locations;
    std::vector<wxString> m_typeNames;
    std::map<wxString, int> m_nameToId;
    int m_unlistedType = 0; // a stored type the table does not list
    int m_comtimeout = 0;   // kept from the group
};
