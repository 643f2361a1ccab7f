// The one rule for a number to dial, on the spellings people write a
// number in: what is dialled of each, or that it is refused whole.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/dialnumber.h"

// A trunk prefix "(0)" is left out only where it follows the international
// prefix ("+" or "00") and a country code, however the blanks fall between
// them; anywhere else its zero is dialled.
TEST(DialNumber, ATrunkPrefixAfterTheCountryCodeIsNotDialled)
{
    struct Row {
        const char* typed;
        const char* dialled;
    } rows[] = {
        {"+44 (0)20 7946 0958", "+442079460958"},
        {"+44(0)2079460958", "+442079460958"},
        {"+ 44 (0)20 7946 0958", "+442079460958"},
        {" +  44  (0) 20", "+4420"},
        {"00 44 (0)20 7946 0958", "00442079460958"},
        {"0044(0)2079460958", "00442079460958"},
        {"00 870 (0)7612 34567", "00870761234567"},
        // not after a country code: the zero is dialled
        {"(0)20 7946 0958", "02079460958"},
        {"0 44 (0)20", "044020"},
        {"00 (0)20", "00020"},
        {"+ (0)20", "+020"},
        {"+4420 (0)7946", "+442007946"},
        {"00 4420 (0)7946", "00442007946"},
        {"+44 20 (0)7946", "+442007946"},
        {"555 00 44 (0)20", "5550044020"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        const std::optional<std::string> dialled = dialnumber::Dialled(r.typed);
        ASSERT_TRUE(dialled.has_value());
        EXPECT_EQ(*dialled, r.dialled);
    }
}
