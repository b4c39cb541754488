/*
 * Runs literalRoutes over the program's own sources, where it must find nothing, and over a
 * temporary tree built from a table of code lines. The second test gathers each file's text in
 * memory while it works out the expected `file:line` entries, then writes the files, scans them
 * and compares the two sorted lists. Expected numbers thus follow from the order of the table and
 * are not written down.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "architecture/route_check.h"
#include "architecture/source_scan.h"
#include "support/test_paths.h"

TEST(Routes, TheProgramNamesEveryRouteThroughItsTypedConstant)
{
    const QString sources = test::sourceDir() + QStringLiteral("/src");
    // An empty result proves something only if there was a folder to scan, so a wrong path has to
    // stop the test here.
    ASSERT_TRUE(QDir(sources).exists());
    const auto found = routes::literalRoutes(sources);
    EXPECT_TRUE(found.empty()) << scan::describe(found).toStdString();
}

namespace {

struct PlantedRoute {
    const char* file;
    // May hold a line break of its own, as the `UserAgent` entry does.
    const char* line;
    bool found;
};

}  // namespace

TEST(Routes, APlantedLiteralRouteIsFoundAndACommentOrAConstantIsNot)
{
    // Entries with the same file are appended to one text in this order. Each `true` entry must
    // give exactly one finding, because the final comparison also sees duplicates.
    const PlantedRoute planted[] = {
        {"options/page.cpp", "void a(Navigator* n) { n->push(MonitorRoutes::netInterfacesScreen); }", false},
        {"options/page.cpp",
         "void b(Navigator* n) { n->pushNamed(QStringLiteral(\"NetInterfacesScreen\")); }", true},
        {"options/page.cpp", "// was n->pushNamed(\"NetInterfacesScreen\") before the route constants",
         false},
        {"options/page.cpp", "void d(Navigator* n) { n->pushNamed( \"NetCheckScreen\", QVariant()); }", true},
        {"options/page.cpp",
         "auto p = n->push(TypedRoute<>{GroupScreen::routSettings(QStringLiteral(\"TUN\"))});", true},
        {"options/page.cpp", "auto p = openPage(GroupScreen::routSettings(kPageId));", false},
        {"options/page.cpp",
         "const TypedRoute<QString, bool> edit{QStringLiteral(\"MyProfilesEditScreen\")};", true},
        {"options/page.cpp", "auto p = n->push(TypedRoute<>{u\"NoviceScreen\"_qs});", true},
        {"options/page.cpp",
         "auto p = GroupScreen::open(context, QStringLiteral(\"ProxyFilter\"), title, provider);", true},
        {"options/page.cpp", "auto p = GroupScreen::open(\n    context(), \"UserAgent\", title, provider);",
         true},
        {"options/page.cpp",
         "auto p = GroupScreen::open(context, OptionsRoutes::proxyFilterPage, title, provider);", false},
        {"options/page.cpp", "auto p = GroupScreen::open(from, key, QStringLiteral(\"Mux\"), provider);",
         false},
        {"options/options_routes.h",
         "static inline const TypedRoute<> tunPage{QStringLiteral(\"GroupScreen:TUN\")};", false},
        {"options/options_routes.h", "n->pushNamed(QLatin1String(\"GroupScreen:TUN\"));", true},
    };
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // QFile creates no folders, so the one that both files lie in has to exist before they are
    // opened.
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("options")));
    QHash<QString, QByteArray> files;
    QStringList expected;
    for (const PlantedRoute& p : planted) {
        // The first use of a file name creates an empty text, which later entries extend.
        QByteArray& text = files[QString::fromLatin1(p.file)];
        text += QByteArray(p.line) + '\n';
        if (p.found)
            expected << QStringLiteral("%1:%2").arg(QLatin1String(p.file)).arg(text.count('\n'));
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // Destroyed at the end of each turn, which flushes and closes the file before the scan
        // reads it.
        QFile file(root.filePath(it.key()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
    QStringList found;
    for (const scan::Finding& finding : routes::literalRoutes(root.path()))
        found << QStringLiteral("%1:%2").arg(finding.file).arg(finding.line);
    // The scan need not follow the table's order. Sorting is by text, so `:11` comes before `:2`,
    // which does no harm as both lists are sorted alike.
    expected.sort();
    found.sort();
    EXPECT_EQ(found.join(", ").toStdString(), expected.join(", ").toStdString());
}
