#include "support/core_schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include "support/test_paths.h"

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
    return test::sourceDir() + QStringLiteral("/tools/schema/validate_config.py");
}

// One validator process per test process, started on the first check and fed one file path per line:
// the interpreter's start and the import of jsonschema cost far more than checking a document. A
// validator that dies or stops answering is dropped, and the next check starts a new one.
class Validator {
public:
    static Validator& instance()
    {
        if (!instance_) {
            instance_ = new Validator;
            // Ends the process while the application object still exists, so it is reaped.
            qAddPostRoutine([] {
                delete instance_;
                instance_ = nullptr;
            });
        }
        return *instance_;
    }

    // The validator's answer for `path`, or nothing with the reason in `failure`.
    std::optional<Json> check(const QString& path, QString& failure)
    {
        if (!running() && !start(failure))
            return std::nullopt;
        process_->write(JsonUtils::dump(Json(path.toStdString())) + '\n');
        while (!process_->canReadLine()) {
            if (!process_->waitForReadyRead(kTimeoutMs)) {
                failure = process_->state() == QProcess::Running
                              ? QStringLiteral("the validator did not answer")
                              : QStringLiteral("the validator ended: ") + stderrText();
                kill();
                return std::nullopt;
            }
        }
        const QByteArray line = process_->readLine();
        std::optional<Json> answer = JsonUtils::parse(line);
        if (!answer || !answer->is_object()) {
            failure = QStringLiteral("unreadable validator answer: ") + QString::fromUtf8(line).trimmed() +
                      QStringLiteral("; ") + stderrText();
            kill();
            return std::nullopt;
        }
        return answer;
    }

private:
    ~Validator() { stop(); }

    bool running() const { return process_ && process_->state() == QProcess::Running; }

    bool start(QString& failure)
    {
        process_ = std::make_unique<QProcess>();
        process_->start(QString::fromLatin1(kPython),
                        {validatorScript(), QStringLiteral("--serve"), coreSchemaPath()});
        if (process_->waitForStarted(kTimeoutMs))
            return true;
        failure =
            QStringLiteral("cannot start %1: %2").arg(QString::fromLatin1(kPython), process_->errorString());
        return false;
    }

    // The end of its input ends the validator's loop.
    void stop()
    {
        if (!process_ || process_->state() == QProcess::NotRunning)
            return;
        process_->closeWriteChannel();
        if (!process_->waitForFinished(kTimeoutMs))
            kill();
    }

    void kill()
    {
        if (!process_ || process_->state() == QProcess::NotRunning)
            return;
        process_->kill();
        process_->waitForFinished();
    }

    QString stderrText() { return QString::fromUtf8(process_->readAllStandardError()).trimmed(); }

    static inline Validator* instance_ = nullptr;
    std::unique_ptr<QProcess> process_;
};

}  // namespace

QString coreSchemaPath()
{
    return test::sourceDir() +
           QStringLiteral("/third_party/npm/node_modules/@black-duty/sing-box-schema/schema.json");
}

std::vector<std::string> validateCoreConfigFile(const QString& path)
{
    if (!QFileInfo::exists(coreSchemaPath()))
        return notRun(coreSchemaPath() + " is missing; run scripts/install-deps.sh");

    QString failure;
    const std::optional<Json> answer = Validator::instance().check(path, failure);
    if (!answer)
        return notRun(failure);
    if (answer->contains("error"))
        return notRun(QString::fromStdString(answer->value("error", std::string())));
    const auto faults = answer->find("faults");
    if (faults == answer->end() || !faults->is_array())
        return notRun(QStringLiteral("unreadable validator answer: ") +
                      QString::fromUtf8(JsonUtils::dump(*answer)));
    std::vector<std::string> texts;
    for (const Json& fault : *faults)
        texts.push_back(fault.value("path", std::string()) + ": " + fault.value("message", std::string()));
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
