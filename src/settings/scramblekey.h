// The built-in key of the password scrambler (settings/scrambler.h): the
// default of the setting Misc/scramblekey.
#pragma once

inline constexpr const char* kScrambleKey = "Qm7#vRt2Lp!Zx9Wk&Nh4Yd*Jc6Bf%Gs1Tq@Ue8Hr^Vw3Mz(Po5Ka)Xi0DlE";
