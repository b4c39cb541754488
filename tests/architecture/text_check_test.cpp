/*
 * Holds the real sources to the rule that alerts, labels and titles carry no worded literal, and
 * tests the scan that enforces it. The first test runs findFindings over the src tree and prints
 * what it found. The second plants small sources one at a time and compares the whole described
 * result, which shows that an empty answer for the real tree is not just a scan that sees nothing.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QHash>
#include <QTemporaryDir>

#include "architecture/source_scan.h"
#include "architecture/text_check.h"
#include "support/test_paths.h"

TEST(UserTexts, AlertsLabelsAndTitlesTakeTheirWordsFromTheTranslationTables)
{
    const QString sources = test::sourceDir() + QStringLiteral("/src");
    // A wrong path would yield no files and so no findings; this keeps the test from passing
    // without having read anything.
    ASSERT_TRUE(QDir(sources + QStringLiteral("/screens")).exists());
    const auto found = texts::findFindings(sources);
    EXPECT_TRUE(found.empty()) << scan::describe(found).toStdString();
}

namespace {

// The file's first folder decides whether the source is scanned at all, and the code may span
// several lines as long as the expected finding is on the last.
struct PlantedText {
    const char* file;
    const char* code;
    const char* expected;  // the finding on the code's last line; empty: none
};

}  // namespace

// Each planted source is alone in its own tree, so a finding names it by its own line.
TEST(UserTexts, APlantedLiteralIsFoundAndWordlessTextsNestedLiteralsAndCommentsAreNot)
{
    // The rows with an expected finding vary the call, the wrapper, the raw string and the
    // spelling of a named text. Those without each rest on one rule: "%1/%2" has no letters,
    // "okButton" belongs to a nested call, the lambda's text is deeper than the dialog's
    // arguments, and the platform folder is not checked. The quoted '(' must not open a bracket.
    // In the last row "left out" has a name but goes only to the log, while texts->note and b.note
    // are members that merely share that name.
    const PlantedText planted[] = {
        {"screens/routing/page.cpp", "RenderUtils::setText(reportLabel_, QStringLiteral(\"Rule Set:\"));",
         "setText: \"Rule Set:\""},
        {"settings_kit/rows.cpp",
         "co_await DialogUtils::showAlertDialog(context,\n    QStringLiteral(\"Copy failed: \") + *error);",
         "showAlertDialog: \"Copy failed: \""},
        {"ui/button.cpp", "button->setToolTip(busy ? texts->meta.copy() : QLatin1String(\"Open\"));",
         "setToolTip: \"Open\""},
        {"ui/label.cpp", "label->setText(\"Hello\");", "setText: \"Hello\""},
        {"screens/home/page.cpp", "header_->setTitle(QStringLiteral(R\"(Hash \"String\")\"));",
         "setTitle: \"Hash \"String\"\""},
        {"core/road.cpp", "view.showAlert(QStringLiteral(\"The core stopped\"));",
         "showAlert: \"The core stopped\""},
        {"screens/settings/page.cpp",
         "const auto yes = co_await DialogUtils::showConfirmDialog(context, QStringLiteral(\"Clear ?\"));",
         "showConfirmDialog: \"Clear ?\""},
        {"screens/monitor/page.cpp", "field_->setPlaceholderText(QStringLiteral(\"Domain or IP\"));",
         "setPlaceholderText: \"Domain or IP\""},
        {"ui/counter.cpp", "RenderUtils::setText(counter_, QStringLiteral(\"%1/%2\").arg(n).arg(max));", ""},
        {"ui/dialog.cpp",
         "RenderUtils::setText(dialog->findChild<QPushButton*>(QStringLiteral(\"okButton\")), meta.ok());",
         ""},
        {"ui/about.cpp", "RenderUtils::setText(name_, QStringLiteral(\"Zelvin \") + version);", ""},
        {"ui/proxy.cpp", "row->setToolTip(QStringLiteral(\"HTTP / SOCKS5 / DNS, 4 ms\\n\"));", ""},
        {"ui/domain.cpp", "RenderUtils::setText(domain_, texts->meta.domain() + QStringLiteral(\": \") + d);",
         ""},
        {"ui/old.cpp", "// was RenderUtils::setText(label, QStringLiteral(\"Old words\"));", ""},
        {"screens/home/choice.cpp",
         "DialogUtils::showChoiceDialog(context, items, [](int i) {\n    Log::w(QStringLiteral(\"chosen "
         "item\"));\n"
         "});",
         ""},
        {"screens/home/sep.cpp", "label->setText(QString(QLatin1Char('(')) + n + QStringLiteral(\")\"));",
         ""},
        {"platform/native.cpp", "view.showAlert(QStringLiteral(\"no proxy setting\"));", ""},
        {"screens/options/page.cpp",
         "const QString kTitle = QStringLiteral(\"Mixed\");\nauto page = open(context, route, kTitle);\n"
         "header_->setTitle(kTitle);",
         "setTitle: kTitle = \"Mixed\""},
        {"screens/profiles/page.cpp", "QString title{\"Rename profile\"};\nlabel->setText(prefix + title);",
         "setText: title = \"Rename profile\""},
        {"webview/page.cpp", "const auto kTitle = QStringLiteral(\"Web page\");\nheader_->setTitle(kTitle);",
         "setTitle: kTitle = \"Web page\""},
        {"online/hint.cpp",
         "static const char* kHint = \"Type a link\";\nfield_->setPlaceholderText(QString::fromUtf8(kHint));",
         "setPlaceholderText: kHint = \"Type a link\""},
        {"screens/profiles/rows.cpp",
         "auto agents = std::make_shared<GroupItemPushOptions>(QStringLiteral(\"User Agent\"));",
         "GroupItemPushOptions: \"User Agent\""},
        {"ui/named.cpp",
         "static const QString kSep = QStringLiteral(\" / \");\nconst QString note = QStringLiteral(\"left "
         "out\");\n"
         "Log::w(note);\nlabel->setText(a + kSep + texts->note + b.note);",
         ""},
    };
    for (const PlantedText& p : planted) {
        SCOPED_TRACE(p.code);
        // The folder is removed at the end of each pass, so no earlier source can add a finding to
        // a later row.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QByteArray text = QByteArray("#include \"x.h\"\n") + p.code + '\n';
        ASSERT_TRUE(scan::plant(root.path(), QString::fromLatin1(p.file), text));
        const QString expected = *p.expected == 0 ? QString()
                                                  : QStringLiteral("%1:%2: %3")
                                                        .arg(QLatin1String(p.file))
                                                        .arg(text.count('\n'))
                                                        .arg(QString::fromUtf8(p.expected));
        // The whole text is compared, so an extra finding fails a row just as a missing one does.
        EXPECT_EQ(scan::describe(texts::findFindings(root.path())), expected);
    }
}
