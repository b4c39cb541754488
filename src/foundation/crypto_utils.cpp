/*
 * Feeds a file to one SHA-256 object in reads of up to 65,536 bytes.
 */
#include "foundation/crypto_utils.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

QCoro::Task<std::optional<QString>> CryptoUtils::getFileSha256(QString path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        co_return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        // A negative count is a read error, 0 is the end of the file; without this test a failed
        // read could pass as data.
        if (n < 0)
            co_return std::nullopt;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    co_return QString::fromLatin1(hash.result().toHex());
}
