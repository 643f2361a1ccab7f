// What a transfer attempt reads of the settings: one copy, taken under the
// settings lock in one go, with the values the connection table derives
// from it (timeouts, whether the connection must be dialled, the socket
// buffer) worked out from that same copy. The attempt, its server links,
// their phases and the device dialers under them all read this copy, so a
// settings save on another thread never hands an attempt a mix of old and
// new values. Writes (the high-priority flag, the login override, the
// download checksum) still go to the settings object itself.
#pragma once

#include <wx/string.h>

#include "settings/init.h"
#include "settings/records.h"
#include "transfer/transferlimits.h"

class CRegistry;

struct TransferSettings {
    // Gateway: the account, the server name and port, the stored timeouts.
    t_GatewayInfo gateway;
    // Connection: the connection profile in use.
    t_DUNInfo connection;
    // zib: the accelerator router.
    t_ZIB zib;
    // Tracking: the router's tracking options.
    t_Tracking tracking;
    // Sat/domain: the mail domain of the account.
    wxString domain;
    // Agent/Tier1Dealer: the dealer code of the password requests.
    wxString dealer;

    // Mail
    bool blockrestart = false;
    bool autorestart = false;
    bool concurrency = false;
    int readpipe = 0;
    int writepipe = 0;
    // Misc/hiprioritymsg: a high-priority request waits in the outbox.
    bool hiprioritymsg = false;
    // FileTransfer/bEnable: the file-transfer accounts take part.
    bool fileTransfer = false;

    // Lumo: the compressing proxy, whose port the routers' firewalls open.
    int compression = 0;
    wxString proxy;
    // IriWifi: the satellite router's and the hotspot's options.
    int reconnect = 0;
    int firewall = 0;
    bool login = false;
    bool signal = false;

    // Derived from the connection table for connection.type (seconds).
    int connectTimeout = 20;
    int transferTimeout = 60;
    // True when the connection type needs no dialling.
    bool networkConnection = true;
    // Socket send-buffer size of the type; 0 leaves the socket as it is.
    int ipBufferSize = 1024;

    // Not a stored setting: the floor rate of the exchanges' deadlines
    // (bit/s; tests set a faster one to reach a deadline soon).
    int floorBitsPerSecond = transferlimits::kFloorBitsPerSecond;
    // Not a stored setting: the window of the low-speed rule (seconds;
    // tests set a short one to reach it soon).
    int lowSpeedWindowSeconds = transferlimits::kLowSpeedWindowSeconds;

    bool NeedsDialling() const { return !networkConnection; }
};

// The current settings as one copy: the members under one hold of the
// settings lock, then the derived values from that copy and the
// connection table.
TransferSettings ReadTransferSettings(CRegistry& registry);

// What the connection table's "$" words become for this attempt: its
// account and own number; the control port's one-shot login override, read
// now, replaces the account as it does at the server login.
DialSubstitutions DialSubstitutionsOf(const TransferSettings& settings, CRegistry& registry);
