/*
 * Reads the whole agreement file without suspending and returns either its text or a failure
 * message in the same string, so the caller cannot tell the two apart by type.
 */
#include "platform/assets_utils.h"

#include <QFile>

#include "foundation/file_utils.h"
#include "foundation/path_utils.h"

QCoro::Task<QString> AssetsUtils::loadUserAgreement(bool chinese)
{
    const QString failed = QStringLiteral("loading user_agreement_en.txt failed: ");
    const QString path = PathUtils::userAgreementFilePath(chinese);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return failed + file.errorString() + QStringLiteral(": ") + path;
    const std::optional<QString> text = FileUtils::decodeUtf8Strict(file.readAll());
    if (!text)
        co_return failed + QStringLiteral("not UTF-8 text: ") + path;
    co_return *text;
}
