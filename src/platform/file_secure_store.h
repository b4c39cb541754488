#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "platform/secure_store.h"

// A JSON object in a file that only its owner may read or write: where no keyring answers, and for
// the device id and the install date, which are no secrets.
class FileSecureStore : public SecureStore {
public:
    explicit FileSecureStore(QString filePath);

    std::optional<QString> read(const QString& key, QString* error) override;
    bool write(const QString& key, const QString& value, QString* error) override;
    // Takes the keys out of the file; false (with `error`) when it cannot be read or written.
    bool remove(const QStringList& keys, QString* error);
    // Every key with its value; absent (with `error`) when the file cannot be read.
    std::optional<QList<std::pair<QString, QString>>> entries(QString* error);

    static QString defaultFilePath();

private:
    QString filePath_;
};
