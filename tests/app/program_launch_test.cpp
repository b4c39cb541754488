// The built program started as a user starts it, offscreen, in a sandbox of its own: it comes up with
// every language stored, and the termination signals take it down through its shut-down road.
#include <QProcess>
#include <algorithm>
#include <memory>
#include <vector>

#include "i18n/app_locale.h"
#include "support/program_sandbox.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace {

// One start of the program, watched from outside.
struct Launch {
    QString name;
    test::ProgramSandbox sandbox;
    QProcess process;

    bool windowUp() const
    {
        const QString log = sandbox.log();
        return log.contains(QStringLiteral(" initAllFinish")) &&
               log.contains(QStringLiteral("onWindowRestore"));
    }
    std::string describe()
    {
        return name.toStdString() + ": exit status " + std::to_string(int(process.exitStatus())) + ", code " +
               std::to_string(process.exitCode()) + "\n" + process.readAllStandardError().toStdString() +
               "\nlog:\n" + sandbox.log().toStdString();
    }
};

bool startIn(Launch& launch, const QByteArray& settings)
{
    const QString error = launch.sandbox.create();
    if (!error.isEmpty()) {
        ADD_FAILURE() << launch.name.toStdString() << ": " << error.toStdString();
        return false;
    }
    launch.sandbox.writeProfileFile(QStringLiteral("zelvin_setting.json"), settings);
    launch.process.setProcessEnvironment(launch.sandbox.environment());
    launch.process.setProcessChannelMode(QProcess::SeparateChannels);
    launch.process.start(launch.sandbox.exe(), {});
    return launch.process.waitForStarted(10000);
}

}  // namespace

// Another language than English loads its table while the start waits for it; the start has to come
// back to a living frame and go on to the window.
TEST(ProgramLaunch, EveryStoredLanguageBringsTheWindowUpAndQuitsCleanly)
{
    const QList<AppLocale>& locales = AppLocaleUtils::locales();
    // A few at a time: each start is a whole program, and other test executables run beside this one.
    constexpr qsizetype kAtOnce = 4;
    for (qsizetype first = 0; first < locales.size(); first += kAtOnce) {
        std::vector<std::unique_ptr<Launch>> wave;
        for (qsizetype i = first; i < std::min(first + kAtOnce, locales.size()); ++i) {
            auto launch = std::make_unique<Launch>();
            launch->name = languageTag(locales[i]);
            const QByteArray settings =
                R"({"disable_app_improve_data": true, "language_tag": ")" + launch->name.toUtf8() + "\"}";
            ASSERT_TRUE(startIn(*launch, settings)) << launch->name.toStdString();
            wave.push_back(std::move(launch));
        }
        // Until each one is up or has ended (a crash ends it at once).
        test::waitUntil(
            [&] {
                return std::all_of(wave.begin(), wave.end(), [](const auto& launch) {
                    return launch->process.state() == QProcess::NotRunning || launch->windowUp();
                });
            },
            60000);
        bool allUp = true;
        for (const auto& launch : wave) {
            allUp = allUp && launch->windowUp();
            EXPECT_TRUE(launch->windowUp()) << launch->describe();
            launch->process.terminate();
        }
        for (const auto& launch : wave) {
            if (!launch->process.waitForFinished(20000)) {
                ADD_FAILURE() << launch->name.toStdString() << " did not end on SIGTERM";
                launch->process.kill();
                launch->process.waitForFinished(5000);
                continue;
            }
            EXPECT_EQ(launch->process.exitStatus(), QProcess::NormalExit) << launch->describe();
            EXPECT_EQ(launch->process.exitCode(), 0) << launch->describe();
            EXPECT_TRUE(launch->sandbox.readProfileFile(QStringLiteral("zelvin_setting.json"))
                            .contains("\"language_tag\": \"" + launch->name.toUtf8() + '"'))
                << launch->name.toStdString() << ": the stored language was kept";
        }
        if (!allUp)
            return;
    }
}
