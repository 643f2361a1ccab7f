// Deployment values: the maker's mail domain and contacts and the provider's
// hosts. A build for a real provider changes them here and nowhere else.
#pragma once

namespace deploy {

// Mail domain of the maker; default of the local mail domain and of the
// provider's robot and support mailboxes.
inline constexpr const char* kMakerDomain = "pelmo.example";
// The provider's mail gateway server.
inline constexpr const char* kGatewayHost = "gateway.pelmo.example";
// The provider's compressing web proxy.
inline constexpr const char* kProxyHost = "proxy.pelmo.example";
// Start page of the browser in compressed browsing.
inline constexpr const char* kBrowserStartPage = "http://mobile.pelmo.example/";
// The provider's tracking web server (icons of the tracking reports' maps).
inline constexpr const char* kTrackingHost = "track.pelmo.example";
// The provider's dial-up account of connection type 9 when no gateway
// account is set.
inline constexpr const char* kType9DialupAccount = "dialup";
// Where the tracking report dialog says Google Earth can be downloaded.
inline constexpr const char* kGoogleEarthDownload = "https://www.google.com/earth/download/";
// Contacts of the maker.
inline constexpr const char* kSupportEmail = "support@pelmo.example";
inline constexpr const char* kWebsite = "https://www.pelmo.example";
inline constexpr const char* kRegistrationEmail = "register@pelmo.example";
inline constexpr const char* kTelephone = "+1 555 0100";
inline constexpr const char* kFax = "+1 555 0101";

// Public mail hosts of the remote mailbox editor's presets.
inline constexpr const char* kAolImapHost = "imap.aol.com";
inline constexpr const char* kMsnPop3Host = "pop3.live.com";
inline constexpr const char* kYahooPop3Host = "pop.mail.yahoo.com";
inline constexpr const char* kAttPop3Host = "inbound.att.net";

} // namespace deploy
