#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "foundation/json_utils.h"

enum class ErrorReportLevel { debug, info, warning, error, fatal };

struct ErrorReportException {
    QString type;
    // Absent when the exception carried no text.
    std::optional<QString> value;
    // Innermost call first, as a stack trace is printed.
    QStringList frames;
};

struct ErrorReportBreadcrumb {
    qint64 timestampMs = 0;
    QString type;
    QString category;
    QString message;
    QList<std::pair<QString, QString>> data;
};

struct ErrorReportAttachment {
    QString filename;
    QString contentType;
    QString attachmentType;
    QByteArray bytes;
};

using ErrorReportTags = QList<std::pair<QString, QString>>;

// One event as the reporting service takes it.
struct ErrorReportEvent {
    QString eventId;  // 32 lower-case hexadecimal digits
    qint64 timestampMs = 0;
    ErrorReportLevel level = ErrorReportLevel::error;
    QString message;
    // Absent: the event has no exception list (a message event).
    std::optional<QList<ErrorReportException>> exceptions;
    // Absent: the event has no tag map.
    std::optional<ErrorReportTags> tags;
    QString release;
    QString userId;
    QList<ErrorReportBreadcrumb> breadcrumbs;

    static QString newEventId();
    static QString levelText(ErrorReportLevel level);

    void setTag(const QString& key, const QString& value);
    Json toJson() const;
};

// The service's envelope: a header line, then per item a header line and its payload, each ended by a
// line break; payload lengths are byte counts, so binary attachments travel as they are.
class ErrorReportEnvelope {
public:
    static QByteArray build(const ErrorReportEvent& event, const QList<ErrorReportAttachment>& attachments,
                            const QString& dsn, qint64 sentAtMs);
};
