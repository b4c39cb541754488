/*
 * Runs the colour checker over the real src/ tree, which has to give no finding, and then over
 * temporary copies of it with one line planted in each. A copy keeps the folder layout, because
 * the checker picks its rules by the path relative to the root it is given. The second test builds
 * on the first: a finding already present in the real tree is copied along and makes the planted
 * cases fail too.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "architecture/colour_check.h"
#include "support/test_paths.h"

namespace {

const QString kColourSourceRoot = test::sourceDir() + QStringLiteral("/src");

// A copy of the checked folders, so a planted fault never touches the real tree.
void copyCheckedFolders(const QString& to)
{
    for (const QString& folder : colours::checkedFolders()) {
        QDirIterator it(QDir(kColourSourceRoot).filePath(folder), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            // The path below src/ is kept, so screens/home/x.cpp lands at screens/home/x.cpp below
            // `to`; the checker's tests for "screens/" and "ui/themes.cpp" depend on that.
            const QString target = QDir(to).filePath(QDir(kColourSourceRoot).relativeFilePath(source));
            // QFile::copy creates no folders, so the target's folder has to exist first. A failed
            // assertion leaves only this helper; the calling test carries on, already marked as
            // failed.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
            ASSERT_TRUE(QFile::copy(source, target)) << source.toStdString();
        }
    }
}

}  // namespace

TEST(ColourRoles, ScreensAndKitsTakeColoursAndStylesFromTheThemeOnly)
{
    // With a wrong root the checker could find nothing to read, and the empty result below would
    // pass without having checked anything.
    ASSERT_TRUE(QFileInfo(kColourSourceRoot + QStringLiteral("/screens")).isDir());
    const auto findings = colours::findFindings(kColourSourceRoot);
    EXPECT_TRUE(findings.empty()) << colours::describe(findings).toStdString();
}

// Each fault planted into a copy of the real tree is named with its file and line; the same text in a
// comment or in the theme itself is not a fault.
TEST(ColourRoles, PlantedFaultsAreFoundAndCommentsAndTheThemeAreNot)
{
    struct Case {
        const char* file;
        const char* planted;
        const char* expected;  // empty: nothing found
    };
    // Each line is written to trigger one rule. The QRgb case uses 42 because a hex number there
    // would add a second finding, and QColor(Qt::white) fits two patterns but is reported as
    // "colour literal", which is tried before the named colours. The ui/check_mark.cpp cases
    // expect nothing because the roles-only rules cover just screens/ and settings_kit/.
    const std::vector<Case> cases{
        {"screens/home/home_screen.cpp", "static const QColor kBlue(QStringLiteral(\"#1E88E5\"));",
         "hex colour"},
        {"settings_kit/group_item_rows.cpp", "const QColor red = QColor::fromRgba(0xFFE53935u);",
         "hex colour"},
        {"settings_kit/group_item_rows.cpp", "const QColor red = QColor::fromRgba(0xFFE53935);",
         "hex colour"},
        {"ui/common_card.cpp", "constexpr QRgb kOutline = 42;", "QRgb constant"},
        {"screens/settings/novice_screen.cpp", "void paintIt(QWidget* w) { w->setStyleSheet({}); }",
         "setStyleSheet"},
        {"ui/common_card.cpp", "// was #1E88E5 and setStyleSheet( before the theme had roles", ""},
        {"ui/common_card.cpp", "/* QRgb 0xFF2196F3 */", ""},
        {"ui/themes.cpp", "constexpr QRgb kSeed = 0xFF2196F3;", ""},
        {"screens/monitor/net_connections_screen.cpp",
         "void dot(QPainter* p) { p->setBrush(QColor(0x9E, 0x9E, 0x9E)); }", "colour literal"},
        {"screens/home/home_screen.cpp", "const QColor kRingGreen(8, 199, 15);", "colour literal"},
        {"screens/home/home_screen.cpp", "const QColor kRing{QStringLiteral(\"green\")};", "colour literal"},
        {"settings_kit/group_item_rows.cpp", "void knob(QPainter& p) { p.setBrush(QColor(Qt::white)); }",
         "colour literal"},
        {"screens/settings/qrcode_screen.cpp", "const QColor grey = QColor::fromRgb(158, 158, 158);",
         "colour literal"},
        {"screens/home/home_connect_button.cpp", "QPen mark(Qt::white, 2.6);", "named Qt colour"},
        {"settings_kit/group_item_rows.cpp", "void ground(QImage& i) { i.fill(Qt::black); }",
         "named Qt colour"},
        {"screens/settings/qrcode_screen.cpp", "void clear(QPixmap& p) { p.fill(Qt::transparent); }", ""},
        {"screens/home/home_screen.cpp", "const QColor ring = QColor(Themes::checkGreen);", "theme constant"},
        {"settings_kit/group_item_rows.cpp", "p.setBrush(on ? QColor::fromRgba(Themes :: darkSurface) : x);",
         "theme constant"},
        {"screens/home/home_screen.cpp", "const bool dark = Themes::instance().isDark();", ""},
        {"ui/check_mark.cpp", "painter.setBrush(QColor(Themes::checkGreen));", ""},
        {"screens/home/home_screen.cpp", "const QColor ring(context().theme().good);", ""},
        {"screens/home/home_screen.cpp", "label->setWordWrap(true); // Qt::white was the ink", ""},
        {"ui/check_mark.cpp", "QPen tick(Qt::white, 2.2);", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        // A new copy for each case keeps one planted line from showing up in the next; the folder
        // is deleted at the end of the iteration.
        QTemporaryDir copy;
        ASSERT_TRUE(copy.isValid());
        copyCheckedFolders(copy.path());
        QFile file(QDir(copy.path()).filePath(QString::fromLatin1(c.file)));
        ASSERT_TRUE(file.exists()) << c.file;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Counted before anything is appended, since the expected line number is worked out from
        // it.
        const int lines = int(file.readAll().count('\n'));
        file.close();
        ASSERT_TRUE(file.open(QIODevice::Append));
        // The leading newline keeps the planted text off a last line that has no line end, where
        // it might join a comment.
        file.write(QByteArray("\n") + c.planted + "\n");
        file.close();

        const auto findings = colours::findFindings(copy.path());
        if (*c.expected == 0) {
            EXPECT_TRUE(findings.empty()) << colours::describe(findings).toStdString();
            continue;
        }
        // Exactly one finding, so a line reported under two names fails as well.
        ASSERT_EQ(findings.size(), 1u) << colours::describe(findings).toStdString();
        EXPECT_EQ(colours::describe(findings), QStringLiteral("%1:%2: %3")
                                                   .arg(QLatin1String(c.file))
                                                   .arg(lines + 2)
                                                   .arg(QLatin1String(c.expected)));
    }
}
