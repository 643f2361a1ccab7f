// The password scrambler against an exclusive or written here with the
// key the provider's server and the mail programs use.
#include <gtest/gtest.h>

#include "settings/registry.h"
#include "settings/scrambler.h"
#include "support/testenv.h"

namespace {

const std::string kPeerKey = "Qm7#vRt2Lp!Zx9Wk&Nh4Yd*Jc6Bf%Gs1Tq@Ue8Hr^Vw3Mz(Po5Ka)Xi0DlE";

std::string PeerXor(const std::string& in, const std::string& key = kPeerKey)
{
    std::string out = in;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

std::string AllBytes()
{
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    return s;
}

} // namespace

TEST(Scrambler, AgreesWithThePeersXorByteForByte)
{
    testenv::SeedPelmoIni();
    ASSERT_EQ(kPeerKey.size(), 59u);
    const std::string cases[] = {
        "",
        "secret",
        std::string(130, 'a'),          // longer than twice the key
        AllBytes(),                     // 8-bit bytes and zero bytes
        kPeerKey.substr(0, 5) + "tail", // bytes equal to their key byte give zeros
    };
    for (const std::string& in : cases) {
        SCOPED_TRACE(in.size());
        const std::string out = ScramblePassword(in);
        EXPECT_EQ(out, PeerXor(in));
        EXPECT_EQ(out.size(), in.size());
        EXPECT_EQ(ScramblePassword(out), in);
    }
    EXPECT_EQ(ScramblePassword(kPeerKey.substr(0, 5)), std::string(5, '\0'));
    // Byte 59 meets key byte 0 again.
    const std::string long60(60, 'x');
    EXPECT_EQ(ScramblePassword(long60)[59], static_cast<char>('x' ^ kPeerKey[0]));
}

TEST(Scrambler, TextFormScramblesTheUtf8BytesAndRestoresAnyText)
{
    testenv::SeedPelmoIni();
    const wxString texts[] = {"", "secret", wxString::FromUTF8("p\xc3\xa4sswort \xe2\x82\xac"),
                              wxString(kPeerKey.substr(0, 3)) + "x", wxString('z', 200)};
    for (const wxString& text : texts) {
        SCOPED_TRACE(std::string(text.utf8_str()));
        const wxString once = ScramblePassword(text);
        EXPECT_EQ(ScramblePassword(once), text);
        EXPECT_EQ(ScrambleSettingsPassword(ScrambleSettingsPassword(text)), text);
    }
    // 7-bit text gives one 7-bit character per input character, the peer's bytes.
    const wxString ascii = ScramblePassword(wxString("secret"));
    EXPECT_EQ(std::string(ascii.utf8_str()), PeerXor("secret"));

    // The scrambled settings password survives the settings file, also
    // when bytes equal to their key bytes scramble to zero and 8-bit
    // characters to bytes that are no UTF-8, and the key after it stays.
    CRegistry& reg = GetRegistry();
    const wxString password = wxString::FromUTF8("Qm7#\n\xc3\xa4\xc3\xb6 x");
    reg.m_GatewayInfo.set_password = ScrambleSettingsPassword(password);
    reg.m_GatewayInfo.bTimeOutOverride = true;
    reg.SaveGateway();
    CRegistry again;
    EXPECT_EQ(ScrambleSettingsPassword(again.m_GatewayInfo.set_password), password);
    EXPECT_TRUE(again.m_GatewayInfo.bTimeOutOverride);
}

TEST(Scrambler, KeyComesFromTheSettings)
{
    testenv::SeedPelmoIni();
    testenv::LoadSettingsFile("[Misc]\nscramblekey=k3y\n");
    EXPECT_EQ(ScramblePassword(std::string("password")), PeerXor("password", "k3y"));
}

TEST(Scrambler, EmptyKeySettingFallsBackToTheBuiltInKey)
{
    testenv::SeedPelmoIni();
    testenv::LoadSettingsFile("[Misc]\nscramblekey=\n");
    EXPECT_EQ(ScramblePassword(std::string("password")), PeerXor("password"));
}

// Passwords stored with a key that holds a zero character were scrambled
// with the part before it; they must read back the same.
TEST(Scrambler, KeyEndsAtItsFirstZeroCharacter)
{
    testenv::SeedPelmoIni();
    testenv::LoadSettingsFile("[Misc]\nscramblekey=k3y\n");
    GetRegistry().scramblekey = wxString("k3y") + wxUniChar(0) + "tail";
    EXPECT_EQ(ScramblePassword(std::string("password")), PeerXor("password", "k3y"));
}
