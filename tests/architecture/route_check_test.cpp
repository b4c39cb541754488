#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include "architecture/route_check.h"
#include "architecture/source_scan.h"
#include "support/test_paths.h"

TEST(Routes, ScreensPushPagesOnlyThroughTypedRoutes)
{
    const QString screens = test::sourceDir() + QStringLiteral("/src/screens");
    ASSERT_TRUE(QDir(screens).exists());
    const QStringList found = routes::literalPushes(screens);
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

TEST(Routes, APlantedLiteralPushIsFoundAndACommentOrAConstantIsNot)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(
        scan::plant(root.path(), QStringLiteral("options/page.cpp"),
                    "void a(Navigator* n) { n->push(MonitorRoutes::netInterfacesScreen); }\n"
                    "void b(Navigator* n) { n->pushNamed(QStringLiteral(\"NetInterfacesScreen\")); }\n"
                    "// was n->pushNamed(\"NetInterfacesScreen\") before the route constants\n"
                    "void c(Navigator* n) { n->pushNamed(MonitorRoutes::netCheckScreen.name); }\n"
                    "void d(Navigator* n) { n->pushNamed( \"NetCheckScreen\", QVariant()); }\n"));
    EXPECT_EQ(routes::literalPushes(root.path()).join(", ").toStdString(),
              "options/page.cpp:2, options/page.cpp:5");
}
