/*
 * Tests the search for listeners added by hand, first on the real screens, where none may be
 * found, and then on small files built from a table. Table entries that share a file name become
 * consecutive lines of one file, so their order decides the line numbers expected.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QHash>
#include <QTemporaryDir>

#include "architecture/listener_check.h"
#include "support/test_paths.h"

TEST(Listeners, ScreensAddNoListenerByHand)
{
    const QString screens = test::sourceDir() + QStringLiteral("/src/screens");
    // A missing folder could otherwise pass as one without bare listeners.
    ASSERT_TRUE(QDir(screens).exists());
    const auto found = listeners::bareListeners(screens);
    EXPECT_TRUE(found.empty()) << scan::describe(found).toStdString();
}

TEST(Listeners, APlantedBareListenerIsFoundAndAHeldOneIsNot)
{
    struct Planted {
        const char* file;
        const char* line;
        bool found;
    };
    const Planted planted[] = {
        {"home/card.cpp", "updateId_ = ServerManager::onEventUpdateConfig().add(redraw);", true},
        {"home/card.cpp", "const int id = ServerManager::onEventRemoteTrafficReloadStart() .add([] {});",
         true},
        {"home/card.cpp", "ids << VPNService::onEventStateChanged()", true},
        {"home/card.cpp", "           .add([](VpnServiceState) {});", false},
        {"home/card.cpp", "// was ServerManager::onEventUpdateConfig().add(redraw) before the handle", false},
        {"home/card.cpp", "updated_ = ListenerHandle(ServerManager::onEventUpdateConfig(), redraw);", false},
        {"home/card.cpp", "listen(ServerManager::onEventUpdateConfig(), [this](const auto&) {});", false},
        {"home/card.cpp", "ServerManager::onEventUpdateConfig().remove(id);", false},
        {"home/card.h", "int add(int a, int b) { return a + b; }", false},
        {"profiles/list.h", "inline int keep() { return onEventX().add(nullptr); }", true},
    };
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QHash<QString, QByteArray> files;
    QStringList expected;
    for (const Planted& p : planted) {
        QByteArray& text = files[QString::fromLatin1(p.file)];
        text += QByteArray(p.line) + '\n';
        // The entry's newline is already appended, so the count is its own line number: the third
        // entry for home/card.cpp gives "home/card.cpp:3".
        if (p.found)
            expected << QStringLiteral("%1:%2").arg(QLatin1String(p.file)).arg(text.count('\n'));
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        ASSERT_TRUE(scan::plant(root.path(), it.key(), it.value()));
    QStringList found;
    for (const scan::Finding& finding : listeners::bareListeners(root.path()))
        found << QStringLiteral("%1:%2").arg(finding.file).arg(finding.line);
    // QHash has no fixed order and the table's order need not be that of the scan, so both lists
    // are sorted before they are compared.
    expected.sort();
    found.sort();
    EXPECT_EQ(found.join(", ").toStdString(), expected.join(", ").toStdString());
}
