#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

#include "foundation/json_utils.h"

// An integer or a real, kept as the core wrote it (the same alias as the record readers').
using JsonNumber = std::variant<qint64, double>;

// Counter arithmetic that stays whole only while both sides are whole.
struct StatNumber {
    static bool isInteger(const JsonNumber& n) { return std::holds_alternative<qint64>(n); }
    static double toDouble(const JsonNumber& n);
    // Whole while both sides are and the result fits, a real otherwise.
    static JsonNumber minus(const JsonNumber& a, const JsonNumber& b);
    static JsonNumber plus(const JsonNumber& a, const JsonNumber& b);
    // Cut toward zero into the signed 64-bit range; a real beyond it gives the nearest end.
    static qint64 truncated(const JsonNumber& n);
};

// Addresses, process and protocol of one tracked connection; the ports stay texts as the core sends
// them.
class TrackerMetaData {
public:
    QString network;
    QString sourceIP;
    QString destinationIP;
    QString sourcePort;
    QString destinationPort;
    QString host;
    QString processPath;
    QString packageName;
    QString protocol;

    // Null leaves the record as it is. Throws `TypeError` at the first value of the wrong kind.
    void fromJson(const Json& map);
};

// One inbound connection the core tracks.
class ConnectionIn {
public:
    QStringList chains;
    JsonNumber download = qint64(0);
    JsonNumber upload = qint64(0);
    QString id;
    QString rule;
    QDateTime start;
    TrackerMetaData metadata;

    // `start` is the moment the record is made until a read gives the core's own.
    ConnectionIn();
    // Null leaves the record as it is; unlike the snapshot's start time, a missing or unreadable
    // "start" fails the read.
    void fromJson(const Json& map);
};

// One outbound connection the core has open.
class ConnectionOut {
public:
    std::optional<QDateTime> startTime;
    QString network;
    QString source;
    QString destination;
    QString fqdn;
    QString outbound;

    void fromJson(const Json& map);
};

// The final counters of a connection the feed listed before and that has closed since: the message
// that no longer lists it would otherwise leave it with the counters of the last one that did.
class ConnectionClosed {
public:
    QString id;
    JsonNumber download = qint64(0);
    JsonNumber upload = qint64(0);

    void fromJson(const Json& map);
};

// One snapshot of the core's connection statistics. Built at its defaults and filled in place, so a
// read that fails part-way keeps what it read before the fault.
class Connections {
public:
    std::optional<QDateTime> startTime;
    JsonNumber downloadTotal = qint64(0);
    JsonNumber uploadTotal = qint64(0);
    JsonNumber downloadTotalDirect = qint64(0);
    JsonNumber uploadTotalDirect = qint64(0);
    JsonNumber downloadSpeed = qint64(0);
    JsonNumber uploadSpeed = qint64(0);
    QList<ConnectionIn> connections;
    QList<ConnectionOut> connectionsOut;
    QList<ConnectionClosed> closedConnections;
    JsonNumber connectionsOutCount = qint64(0);
    JsonNumber connectionsInCount = qint64(0);
    JsonNumber goroutines = qint64(0);
    JsonNumber threadCount = qint64(0);
    JsonNumber memory = qint64(0);

    // Without `withLists` only the start time and the counters are read, whatever lists the object
    // holds. Throws `TypeError` at the first value of the wrong kind.
    void fromJson(const Json& map, bool withLists);

    // An ISO 8601 time; with a zone offset or "Z" held in UTC, without one in local time. None when it
    // does not parse. Fractions finer than milliseconds are cut.
    static std::optional<QDateTime> parseTime(const QString& text);
};
