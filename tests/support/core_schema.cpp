#include "support/core_schema.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

namespace test {

namespace {

// Debian's interpreter: another python3 on PATH may lack the jsonschema module.
constexpr auto kPython = "/usr/bin/python3";
constexpr int kTimeoutMs = 60000;

std::vector<std::string> notRun(const QString& why)
{
    return {("schema check not run: " + why).toStdString()};
}

QString validatorScript()
{
    return QStringLiteral(ZELVIN_SOURCE_DIR "/tools/schema/validate_config.py");
}

}  // namespace

QString coreSchemaPath()
{
    return QStringLiteral(ZELVIN_SOURCE_DIR
                          "/third_party/npm/node_modules/@black-duty/sing-box-schema/schema.json");
}

std::vector<std::string> validateCoreConfigFile(const QString& path)
{
    if (!QFileInfo::exists(coreSchemaPath()))
        return notRun(coreSchemaPath() + " is missing; run scripts/install-deps.sh");

    QProcess process;
    process.start(QString::fromLatin1(kPython),
                  {validatorScript(), QStringLiteral("--json"), coreSchemaPath(), path});
    if (!process.waitForStarted(kTimeoutMs))
        return notRun(
            QStringLiteral("cannot start %1: %2").arg(QString::fromLatin1(kPython), process.errorString()));
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return notRun(QStringLiteral("the validator did not finish"));
    }
    const QString stderrText = QString::fromUtf8(process.readAllStandardError()).trimmed();
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (code != 0 && code != 1)
        return notRun(QStringLiteral("validator exit code %1: %2").arg(code).arg(stderrText));

    const std::optional<Json> faults = JsonUtils::parse(process.readAllStandardOutput());
    if (!faults || !faults->is_array())
        return notRun(QStringLiteral("unreadable validator output; ") + stderrText);
    std::vector<std::string> texts;
    for (const Json& fault : *faults)
        texts.push_back(fault.value("path", std::string()) + ": " + fault.value("message", std::string()));
    if (code == 1 && texts.empty())
        return notRun(QStringLiteral("the validator failed without naming a fault"));
    return texts;
}

std::vector<std::string> validateCoreConfig(const Json& config)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return notRun(QStringLiteral("no temporary folder"));
    const QString path = dir.filePath(QStringLiteral("service_core.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(JsonUtils::dump(config)) < 0 || !file.flush())
        return notRun(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    file.close();
    return validateCoreConfigFile(path);
}

}  // namespace test
