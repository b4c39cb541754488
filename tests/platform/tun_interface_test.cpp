#include <gtest/gtest.h>
#include <QSet>

#include "platform/tun_interface.h"
#include "support/temp_profile_dir.h"

namespace {

using TunInterfaceNameTest = test::TempProfileDir;

// A name the system refuses fails every start of the core, so each choice must be one Linux takes.
TEST_F(TunInterfaceNameTest, TakesTheFirstFreeShortNameWithoutSpaces)
{
    const struct {
        QSet<QString> busy;
        const char* expected;
    } cases[] = {
        {{}, "zelvin-tun0"},
        {{QStringLiteral("zelvin-tun0")}, "zelvin-tun1"},
        {{QStringLiteral("zelvin-tun0"), QStringLiteral("zelvin-tun1"), QStringLiteral("zelvin-tun2")},
         "zelvin-tun3"},
        // Only the program's own names count.
        {{QStringLiteral("zelvin-tun1"), QStringLiteral("tun0")}, "zelvin-tun0"},
    };
    for (const auto& c : cases) {
        TunInterface::setInterfaceExistsForTest([&c](const QString& name) { return c.busy.contains(name); });
        for (const QString& name : {TunInterface::nameForProgram(), TunInterface::nameForUserConfig()}) {
            EXPECT_EQ(name.toStdString(), c.expected);
            EXPECT_LE(name.toUtf8().size(), 15);
            EXPECT_FALSE(name.contains(QLatin1Char(' ')));
        }
    }
}

}  // namespace
