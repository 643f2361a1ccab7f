/*
 * Holds the Connection page's data apart from its window. Load copies the registry's connection
 * group into the page values through ShowProfile, which also builds the type list (from the
 * connection-type table, or a single entry when the table cannot be read) and the location list;
 * Load then reads the saved profiles file. GetEnables derives the enable rules from the chosen
 * type and location, and Refresh and FillTypeDefaults empty or fill the override texts by those
 * rules. Collect validates the page values and then copies them into a record. Check, Save and
 * SaveProfileAs all go through Collect, while the profiles list is shared by the profile choice,
 * find, select and delete operations.
 */
#include "dialogs/settings/connectionpage_core.h"

#include <algorithm>

#include "base/archive.h"
#include "base/fileutil.h"
#include "base/textutil.h"
#include "dialogs/settings/settingssheet_core.h"
#include "platform/appcontext.h"
#include "platform/dialnumber.h"
#include "platform/networklocations.h"
#include "settings/init.h"
#include "settings/registry.h"

wxString ProfileFilePath() { return GetAppContext().DataDir() + "/conprof.dat"; }

// The list is cleared first, so a missing file yields no profiles. Reading stops at the stored
// count, at end of file, or at the first record that fails, and any records read before that point
// are kept. Success requires both that the file opened and that the archive is still good.
bool LoadProfiles(t_DUNInfoArray& profiles)
{
    profiles.clear();
    bool ok = false;
    const bool opened = LoadArchiveFile(ProfileFilePath(), [&](wxArchive& a) {
        wxString format;
        a.ReadString(format); // not examined
        int count = 0;
        // An unreadable count reads as zero profiles.
        if (!a.ReadInt(count))
            count = 0;
        for (int i = 0; i < count && !a.Eof(); ++i) {
            t_DUNInfo record;
            record.connection.clear();
            if (!record.Serialize(a))
                break;
            profiles.push_back(record);
        }
        ok = a.IsOk();
    });
    return opened && ok;
}

// Writes the format text, the count, and each record through the same Serialize that LoadProfiles
// reads with, so both sides agree on the layout.
bool SaveProfiles(const t_DUNInfoArray& profiles)
{
    // The profiles hold dial-up and device passwords in clear: owner-only.
    return SaveArchiveFile(ProfileFilePath(), 0600, [&](wxArchive& a) {
        a.WriteString(wxString("1.0"));
        a.WriteInt(static_cast<int>(profiles.size()));
        for (t_DUNInfo record : profiles)
            record.Serialize(a);
    });
}

// The group's name is set to kDefault so that ShowProfile leaves saveAsName empty. The result of
// LoadProfiles is not checked: a missing or damaged file just leaves fewer profiles.
void CConnectionPageCore::Load()
{
    CRegistry& reg = GetRegistry();
    t_DUNInfo group = reg.CopyOf(reg.m_DUNInfo);
    group.name = kDefault;
    m_comtimeout = group.comtimeout;
    ShowProfile(group);
    LoadProfiles(profiles);
}

// The override texts are shown only while their override is on. For example, an address "a" with
// port 5000 shows as "a:5000", while an empty address shows nothing even with the override on.
void CConnectionPageCore::ShowProfile(const t_DUNInfo& r)
{
    saveAsName = r.name == kDefault ? wxString() : r.name;
    userName = r.username;
    password = r.password;
    persist = r.persist;
    secs = r.secs;
    attempts = r.attempts;
    useIfOpen = r.useifopen;
    leaveOpen = r.leaveopen;
    dialOverride = r.dialoveride;
    phone = r.dialoveride ? r.phonenum : wxString();
    ipOverride = r.ipdialoverride;
    devPassword = r.ipdevpassword;
    hostPort =
        !r.ipdialaddr.empty() && r.ipdialoverride ? wxString::Format("%s:%d", r.ipdialaddr, r.ipdialport) : wxString();

    // Types, sorted by id.
    std::map<wxString, int> nameToId;
    std::map<int, wxString> idToName;
    CInit init;
    m_nameToId.clear();
    m_typeNames.clear();
    // idToName is a std::map, so types are listed in ascending id order, and typeIndex becomes the
    // position of the record's id. For example, with ids {1, 4, 7} and a type of 4, typeIndex is
    // 1. A type not in the table leaves -1.
    if (init.ReadConnectionTypes(nameToId, idToName)) {
        // A non-empty m_nameToId marks table mode; SelectedTypeId and TypeAllowsOverride branch on
        // it.
        m_nameToId = nameToId;
        typeIndex = -1;
        for (const auto& [id, name] : idToName) {
            if (id == r.type)
                typeIndex = static_cast<int>(m_typeNames.size());
            m_typeNames.push_back(name);
        }
    } else {
        m_typeNames.push_back(kNetworkConnection);
        // The stored number is the index of the single entry; a number
        // outside the list selects nothing and is kept as it is.
        m_unlistedType = r.type;
        typeIndex = r.type == 0 ? 0 : -1;
    }

    // Locations: the plain network, then the peers of the system. A stored
    // location no longer listed shows as the plain network.
    m_locations.assign(1, kNetworkConnection);
    // The loop starts at 1, so a stored plain network and a stored location missing from the
    // system both leave index 0.
    for (const wxString& name : ListNetworkLocations())
        m_locations.push_back(name);
    locationIndex = 0;
    for (size_t i = 1; i < m_locations.size(); ++i)
        if (m_locations[i] == r.connection)
            locationIndex = static_cast<int>(i);
    // Refresh applies the override rules to the shown record, filling empty texts with the type's
    // defaults where allowed.
    Refresh();
}

// In fallback mode, index 0 gives id 0, and no selection gives the stored unlisted type, so that
// type saves back unchanged. In table mode, the id is found through the selected name, and an
// index out of range gives 0.
int CConnectionPageCore::SelectedTypeId()
{
    if (m_nameToId.empty())
        return typeIndex >= 0 ? typeIndex : m_unlistedType;
    if (typeIndex < 0 || typeIndex >= static_cast<int>(m_typeNames.size()))
        return 0;
    auto it = m_nameToId.find(m_typeNames[static_cast<size_t>(typeIndex)]);
    return it == m_nameToId.end() ? 0 : it->second;
}

// Uses the caller's fallback when there is no type table or no login entry can be read for the
// type; otherwise uses the entry's allowed flag.
bool CConnectionPageCore::TypeAllowsOverride(bool fallback)
{
    if (m_nameToId.empty())
        return fallback;
    wxString user, pass, number;
    bool allowed = true;
    CInit init;
    if (!init.GetDialLogin(SelectedTypeId(), user, pass, number, allowed))
        return fallback;
    return allowed;
}

// For example, with a type that allows override but has no IP-dial device: at location 0, both
// enables are false; at location 2, override is true and ipdial is false.
CConnectionPageCore::Enables CConnectionPageCore::GetEnables()
{
    const int id = SelectedTypeId();
    const bool allow = TypeAllowsOverride(typeIndex < 9);
    bool ipdial;
    {
        CInit init;
        ipdial = init.HasIpDial(id);
    }
    Enables e;
    e.override = allow && (ipdial || locationIndex > 0);
    e.ipdial = allow && ipdial;
    return e;
}

// Off overrides are emptied before the fill, so a greyed field ends up showing the type's default.
// Texts the user typed into an active override are never replaced.
void CConnectionPageCore::Refresh()
{
    if (!ipOverride)
        hostPort.clear();
    if (!dialOverride)
        phone.clear();
    const Enables e = GetEnables();
    if (e.override) {
        CInit init;
        FillTypeDefaults(init.HasIpDial(SelectedTypeId()));
    }
}

// Each text is filled only when it is empty, and only from a read that succeeds. The phone is also
// filled only with a non-empty number.
void CConnectionPageCore::FillTypeDefaults(bool typeHasIpDial)
{
    CInit init;
    const int id = SelectedTypeId();
    if (typeHasIpDial && hostPort.empty()) {
        DialChat dialChat;
        wxString hangupChat, address;
        int port = 0;
        if (init.GetIpDialSettings(id, dialChat, hangupChat, address, port))
            hostPort = wxString::Format("%s:%d", address, port);
    }
    if (phone.empty()) {
        wxString user, pass, number;
        bool allowed = true;
        if (init.GetDialLogin(id, user, pass, number, allowed) && !number.empty())
            phone = number;
    }
}

// Clearing first makes FillTypeDefaults refill the phone. It also fills an empty host:port.
void CConnectionPageCore::DefaultPhone()
{
    phone.clear();
    CInit init;
    FillTypeDefaults(init.HasIpDial(SelectedTypeId()));
}

void CConnectionPageCore::DefaultHostPort()
{
    hostPort.clear();
    CInit init;
    FillTypeDefaults(init.HasIpDial(SelectedTypeId()));
}

// Default is always first, matching the page's index 0.
std::vector<wxString> CConnectionPageCore::ProfileChoices() const
{
    std::vector<wxString> out{kDefault};
    for (const t_DUNInfo& p : profiles)
        out.push_back(p.name);
    return out;
}

wxString CConnectionPageCore::NumbersRefusal() const
{
    // Used only while persisting; greyed, they keep what they hold and are
    // saved as they are.
    if (!persist)
        return {};
    // Attempts may range from 0 to kMaxAttempts, and the wait from 0 to kMaxWaitSeconds. The first
    // refusal found is returned.
    if (wxString refusal = AtLeastRefusal(attempts.text, "Number of times to attempt connection", 0, kMaxAttempts);
        !refusal.empty())
        return refusal;
    return AtLeastRefusal(secs.text, "Seconds to wait between connections", 0, kMaxWaitSeconds);
}

wxString CConnectionPageCore::PhoneRefusal()
{
    // Used while the dial override is on and its field is not greyed; a
    // greyed one keeps what it holds, and a dial refuses what is no number.
    if (!dialOverride || !GetEnables().override || dialnumber::Dialled(fileutil::ToUtf8(phone)))
        return {};
    return wxString::Format("The Dial Override number \"%s\" is not a number to dial: it may hold only %s.", phone,
                            dialnumber::kRule);
}

wxString CConnectionPageCore::Collect(t_DUNInfo& r)
{
    // Checked before anything is copied: a refused text leaves the record
    // as it was.
    if (wxString refusal = NumbersRefusal(); !refusal.empty())
        return refusal;
    if (wxString refusal = PhoneRefusal(); !refusal.empty())
        return refusal;
    wxString host;
    int port = 0;
    // Find gives the first colon. For example, "h:80" splits into host "h" and port text "80".
    const int colon = hostPort.Find(':');
    // The host:port is greyed unless the type has an IP-dial device the
    // user may override. Greyed, it is not checked: a text with a colon is
    // saved as it is (the port the number it begins with), one without
    // leaves the stored host and port.
    const bool hostPortGreyed = !GetEnables().ipdial;
    // For example, with the override on but the field greyed, "h" (no colon) stores nothing and
    // the record keeps its host and port, while "h:80" is stored unchecked.
    const bool storeHostPort = ipOverride && (!hostPortGreyed || colon != wxNOT_FOUND);
    if (storeHostPort) {
        if (colon == wxNOT_FOUND)
            return wxString::Format("Invalid Host[:Port] (%s) specified in ip dial override", hostPort);
        host = hostPort.Left(static_cast<size_t>(colon));
        const wxString portText = hostPort.Mid(static_cast<size_t>(colon) + 1);
        // A text that ends in the colon stands for port 0.
        const wxString refusal = hostPortGreyed
            ? wxString()
            : PortRefusal(portText, "The port of the IP Host:Port Override", EmptyNumber::Allowed);
        if (!refusal.empty())
            return refusal;
        port = NumberText(portText).Value();
    }
    // Copying starts only here, after every check has passed.
    r.name = saveAsName;
    r.connection = locationIndex >= 0 && locationIndex < static_cast<int>(m_locations.size())
        ? m_locations[static_cast<size_t>(locationIndex)]
        : wxString(kNetworkConnection);
    // The trimmed texts are written back to the page values too, so the window shows them after a
    // save.
    userName = textutil::TrimRight(userName);
    password = textutil::TrimRight(password);
    r.username = userName;
    r.password = password;
    r.persist = persist;
    r.secs = secs.Value();
    r.type = SelectedTypeId();
    r.attempts = attempts.Value();
    r.useifopen = useIfOpen;
    r.leaveopen = leaveOpen;
    r.dialoveride = dialOverride;
    // With the override off, the record keeps its previous number.
    if (dialOverride)
        r.phonenum = phone;
    r.ipdialoverride = ipOverride;
    r.ipdevpassword = devPassword;
    if (storeHostPort) {
        r.ipdialaddr = host;
        r.ipdialport = port;
    }
    return {};
}

// Collect works on a throwaway copy, so a check stores nothing.
wxString CConnectionPageCore::Check()
{
    CRegistry& reg = GetRegistry();
    t_DUNInfo scratch = reg.CopyOf(reg.m_DUNInfo);
    return Collect(scratch);
}

// Collect sets the name to saveAsName, so it is reset to kDefault for the group. The registry is
// replaced and saved under the settings lock. The profile file is written afterwards, and its
// result is not checked.
wxString CConnectionPageCore::Save()
{
    CRegistry& reg = GetRegistry();
    t_DUNInfo group = reg.CopyOf(reg.m_DUNInfo);
    const wxString message = Collect(group);
    if (!message.empty())
        return message;
    group.name = kDefault;
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.m_DUNInfo = group;
        reg.SaveConnection();
    }
    SaveProfiles(profiles);
    return {};
}

// Returns the index of the first profile with that name, or -1 if there is none.
int CConnectionPageCore::FindProfile(const wxString& name) const
{
    for (size_t i = 0; i < profiles.size(); ++i)
        if (profiles[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// The record starts with zeroed counts and an empty location, not the group's values, so only what
// Collect copies ends up in the profile. A name already in the list is replaced in place and keeps
// its position.
wxString CConnectionPageCore::SaveProfileAs()
{
    if (saveAsName.empty() || saveAsName == kDefault)
        return "Enter a valid profile name";
    t_DUNInfo record;
    record.connection.clear();
    record.attempts = 0;
    record.secs = 0;
    record.comtimeout = 0;
    const wxString message = Collect(record);
    if (!message.empty())
        return message;
    const int at = FindProfile(saveAsName);
    if (at >= 0)
        profiles[static_cast<size_t>(at)] = record;
    else
        profiles.push_back(record);
    SaveProfiles(profiles);
    return {};
}

// Clears saveAsName so the Save Profile field no longer names the deleted profile.
bool CConnectionPageCore::DeleteProfile(const wxString& name)
{
    if (name == kDefault)
        return false;
    const int at = FindProfile(name);
    if (at < 0)
        return false;
    profiles.erase(profiles.begin() + at);
    saveAsName.clear();
    return true;
}

// Default is never stored as a profile, because SaveProfileAs refuses that name, so it is never
// found here.
bool CConnectionPageCore::SelectProfile(const wxString& name)
{
    const int at = FindProfile(name);
    if (at < 0)
        return false;
    ShowProfile(profiles[static_cast<size_t>(at)]);
    return true;
}
