/*
 * Checks a compile-time table that pairs enum values with texts: lookup by exact, case-sensitive
 * text, the way back from value to text, and the list of texts. Colour::unlisted has no row, so it
 * serves both as the fallback and as the value without a text.
 */
#include "foundation/enum_table.h"

#include <gtest/gtest.h>

namespace {

enum class Colour { red, green, blue, unlisted };

constexpr auto kColours = enumTable<Colour>({
    {Colour::green, "green"},
    {Colour::red, "red"},
    {Colour::blue, "Blue_2"},
});

TEST(EnumTable, TextsMatchExactlyAndUnknownOnesFallBack)
{
    struct Case {
        const char* text;
        std::optional<Colour> found;
    };
    const std::vector<Case> cases{
        {"red", Colour::red},   {"Blue_2", Colour::blue}, {"blue_2", std::nullopt},
        {"red ", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kColours.find(QString::fromLatin1(c.text)), c.found);
        EXPECT_EQ(kColours.fromText(QString::fromLatin1(c.text), Colour::unlisted),
                  c.found.value_or(Colour::unlisted));
    }
    // Each value that has a row must survive the trip to its text and back.
    for (Colour value : {Colour::red, Colour::green, Colour::blue})
        EXPECT_EQ(kColours.find(kColours.toText(value)), value);
    EXPECT_EQ(kColours.toText(Colour::unlisted), QString());
    // The list keeps the table's order, not the enumeration's.
    EXPECT_EQ(kColours.texts(), (QStringList{"green", "red", "Blue_2"}));
}

}  // namespace
