// Built-in values the devices need as their factory fall-back. They are
// secrets or device data: nothing here is ever written to a log line.
#pragma once

namespace dialconst {

// Login password of the accelerator router when the profile gives none.
inline constexpr const char* kRouterFactoryPassword = "tramolynda";
// User name of the hotspot terminal, and its password when the profile
// gives none.
inline constexpr const char* kHotspotUser = "plomb";
inline constexpr const char* kHotspotFactoryPassword = "plomb";
// Number the hotspot terminal dials when no number is overridden.
inline constexpr const char* kHotspotDefaultNumber = "0088160000330";
// Fixed local host name of the hotspot terminal inside its SDK namespace.
inline constexpr const char* kHotspotSdkHost = "192.168.10.1";

} // namespace dialconst
