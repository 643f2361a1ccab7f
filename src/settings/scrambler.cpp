#include "settings/scrambler.h"

#include <algorithm>

#include <wx/strconv.h>

#include "base/fileutil.h"
#include "settings/registry.h"

namespace {

// UTF-8 in which bytes that are not valid UTF-8 map to private-use
// characters and back, so that any byte string survives the round trip.
wxMBConvUTF8& ByteSafeUtf8()
{
    static wxMBConvUTF8 conv(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conv;
}

} // namespace

std::string ScrambleBytes(std::string_view bytes, std::string_view key)
{
    std::string out(bytes);
    if (key.empty())
        return out;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] =
            static_cast<char>(static_cast<unsigned char>(out[i]) ^ static_cast<unsigned char>(key[i % key.size()]));
    return out;
}

std::string ScramblePassword(const std::string& bytes)
{
    // The key ends at its first zero character, as it always has: the
    // passwords stored with it must keep their bytes.
    std::string key = fileutil::ToUtf8(GetRegistry().GetScrambleKey());
    key.erase(std::min(key.find('\0'), key.size()));
    return ScrambleBytes(bytes, key);
}

// The private-use character that stands for a zero byte in the text form;
// the converter maps it back to the byte.
constexpr wxUniChar::value_type kZeroByteChar = 0x100000;

wxString ScramblePassword(const wxString& text)
{
    if (text.empty())
        return text;
    const wxCharBuffer in = text.mb_str(ByteSafeUtf8());
    const std::string out = ScramblePassword(std::string(in.data(), in.length()));
    wxString result(out.data(), ByteSafeUtf8(), out.size());
    // A zero byte (a password byte equal to its key byte) would end the
    // value where the text is stored, and in the settings file it swallows
    // the line break and the next key: it is held as a private-use
    // character instead.
    result.Replace(wxString(wxUniChar(0)), wxString(wxUniChar(kZeroByteChar)));
    return result;
}

wxString ScrambleSettingsPassword(const wxString& text) { return ScramblePassword(text); }
