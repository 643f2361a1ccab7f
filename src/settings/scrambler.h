// The password scrambler: every byte is combined by exclusive or with a
// byte of a fixed key (byte i with key byte i modulo the key's length), so
// the same operation also restores the password. The provider's server and
// the configured mail programs undo it with the same key, which is the
// setting Misc/scramblekey (by default the built-in key kScrambleKey).
#pragma once

#include <string>
#include <string_view>
#include <wx/string.h>

#include "settings/scramblekey.h"

// Scrambles bytes with `key`; an empty key leaves the bytes as they are.
std::string ScrambleBytes(std::string_view bytes, std::string_view key);

// Scrambles bytes with the key of the settings. Callers that hand a
// password to a peer pass its UTF-8 bytes and send the result as bytes.
std::string ScramblePassword(const std::string& bytes);
inline std::string ScramblePassword(const char* bytes) { return ScramblePassword(std::string(bytes)); }

// Text form. The text is taken as its UTF-8 bytes; the result holds every
// scrambled byte that does not form valid UTF-8 as a private-use character
// of its own (U+100000 + byte), so applying the operation twice restores
// any text exactly and the scrambled text can be stored in the settings.
wxString ScramblePassword(const wxString& text);

// The scrambler as the settings password uses it (stored in
// Gateway/set_password; an entry is accepted when it equals the stored
// value scrambled again).
wxString ScrambleSettingsPassword(const wxString& text);
