/*
 * Holds the tests' own sources to the rule that no program default port reaches a setting or call
 * that listens or connects. The first test collects the defaults from the program's sources and
 * scans the tree that test::testDataDir() names. The second plants one line at a time in a
 * temporary tree and checks that the same scanner reports the lines it should and passes over the
 * rest.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "architecture/port_check.h"
#include "stores/setting_config.h"
#include "support/test_paths.h"

// A test run beside a Zelvin on its default ports, or beside a second test run, must not meet it:
// no test hands a default port to anything that listens or connects.
TEST(TestPorts, NoTestGivesAProgramDefaultPortToWhatListens)
{
    const QList<int> defaults = ports::programDefaults(test::sourceDir());
    // The check knows the ports a running Zelvin holds.
    const SettingConfig config;
    // A default missing from the list would let the scan below pass without looking for it, so the
    // list is first compared with a default-constructed config.
    for (const int port :
         {config.proxy.control_port, config.proxy.mixed_port, config.proxy.mixed_direct_port,
          config.proxy.mixed_forword_port, config.proxy.cluster_port, config.html_board_port})
        EXPECT_TRUE(defaults.contains(port)) << port;

    const auto findings = ports::findFindings(test::testDataDir(), defaults);
    EXPECT_TRUE(findings.empty()) << ports::describe(findings).toStdString();
}

TEST(TestPorts, PlantedDefaultPortsAreFoundAndDataAndCommentsAreNot)
{
    const int port = SettingConfig().proxy.mixed_port;
    const struct {
        const char* planted;  // %1 is the port
        bool found;
    } cases[] = {
        {"SettingManager::getConfig().proxy.mixed_port = %1;", true},
        {"int controlPort=%1;", true},
        {"ASSERT_TRUE(server.listen(QHostAddress::LocalHost, %1));", true},
        {"socket.connectToHost(QHostAddress::LocalHost, quint16(%1));", true},
        {"args << QStringLiteral(\"--service-http-port=%1\");", true},
        {"EXPECT_EQ(native->systemProxy().url, \"127.0.0.1:%1;\");", false},
        {"EXPECT_EQ(config.proxy.mixed_port, %1);", false},
        {"ASSERT_TRUE(server.listen(QHostAddress::LocalHost, %10));", false},
        {"EXPECT_EQ(text, \"address in use, port = %1\");", false},
        {"EXPECT_EQ(t->tips({.ip = \"127.0.0.1\", .port = %1}), \"http://127.0.0.1:%1\");", false},
        {"// proxy.mixed_port = %1 was the old way", false},
        {"/* server.listen(QHostAddress::LocalHost, %1) */", false},
    };
    for (const auto& c : cases) {
        // Plain replace() turns %10 into the port followed by a 0, so 3067 would give 30670,
        // another number; arg() would read %10 as one marker and plant the port itself.
        const QString planted =
            QString::fromLatin1(c.planted).replace(QStringLiteral("%1"), QString::number(port));
        SCOPED_TRACE(planted.toStdString());
        QTemporaryDir tests;
        ASSERT_TRUE(tests.isValid());
        ASSERT_TRUE(QDir().mkpath(tests.filePath(QStringLiteral("core"))));
        QFile file(tests.filePath(QStringLiteral("core/planted_test.cpp")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#include <gtest/gtest.h>\n\n" + planted.toUtf8() + "\n");
        file.close();

        const auto findings = ports::findFindings(tests.path(), {port});
        if (!c.found) {
            EXPECT_TRUE(findings.empty()) << ports::describe(findings).toStdString();
            continue;
        }
        EXPECT_EQ(ports::describe(findings),
                  QStringLiteral("core/planted_test.cpp:3: default port %1").arg(port));
    }
}
