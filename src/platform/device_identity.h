#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <optional>

#include "platform/registry.h"

// UUID version 7: 48 bits of Unix milliseconds (from Clock), then random bits of the system generator.
class Uuid7 {
public:
    static QUuid generate();
};

// The program's values under the current user's "Software\Zelvin". The device id and the install
// date are neither read nor written in portable mode.
class AppRegistryUtils {
public:
    static QString keyPath();

    static void setValue(const QString& name, RegistryValueType type, const QVariant& data);
    static std::optional<QVariant> getValue(const QString& name, RegistryValueType type);

    static void saveDid(const QString& did);
    static std::optional<QString> getDid();
    static void saveInstallDate(qint64 seconds);
    static std::optional<qint64> getInstallDate();
};

// The secure store with one retry on a second instance; failures end as absent or nothing.
class SecureStorageUtils {
public:
    static std::optional<QString> read(const QString& key);
    static void write(const QString& key, const QString& value);

    static void resetForTest();
};

// The device id: 32 lower-case hexadecimal digits of a version-7 UUID.
class Did {
public:
    static QString getDid();
    // True while the id was made in this run and no more than 24 whole hours have passed since the
    // first query; once false it stays false for the run.
    static bool getFirstTime();
    static QString newUUID();

    static void resetForTest();
};

// The install timestamp in whole seconds since 1970 (UTC).
class InstallDateUtils {
public:
    static qint64 getTS();

    static void resetForTest();
};

class InstallReferrerUtils {
public:
    // This platform has no install referrer.
    static std::optional<QString> get();
    static QString getString();
};

class HwidUtils {
public:
    // Base64 of the decimal text of a stable hash of the device id.
    static QString getHwid();
    // "x-hwid", "x-device-os", "x-ver-os", "x-device-model", in this order.
    static QList<QPair<QString, QString>> getHwidHeaders();
};
