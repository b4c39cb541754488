/*
 * Builds the JSON form of an error event and packs it, with its attachments, into one byte
 * envelope. The envelope opens with a header line, then carries the event as its first item and
 * the attachments after it in list order. Optional parts are left out of the JSON rather than
 * written as null, and times go through one UTC formatter.
 */
#include "foundation/error_report_event.h"

#include <QDateTime>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "foundation/enum_table.h"

namespace {

constexpr auto kLevels = enumTable<ErrorReportLevel>({{ErrorReportLevel::debug, "debug"},
                                                      {ErrorReportLevel::info, "info"},
                                                      {ErrorReportLevel::warning, "warning"},
                                                      {ErrorReportLevel::error, "error"},
                                                      {ErrorReportLevel::fatal, "fatal"}});

QString isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Keys are unique in the result: when a key comes twice in the list, the later value wins.
Json pairsToObject(const QList<std::pair<QString, QString>>& pairs)
{
    Json object = Json::object();
    for (const auto& [key, value] : pairs)
        object[JsonUtils::toStd(key)] = value;
    return object;
}

// The header is taken by value because the length is added to it here. It must be printed on one
// line, since the first line break ends it; the payload may hold line breaks of its own because
// its end is found by length. A payload of "abc" gets length 3, and the closing line break is not
// counted.
void appendItem(QByteArray& out, Json header, const QByteArray& payload)
{
    header["length"] = payload.size();
    out += JsonUtils::dump(header, -1);
    out += '\n';
    out += payload;
    out += '\n';
}

}  // namespace

QString ErrorReportEvent::newEventId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

QString ErrorReportEvent::levelText(ErrorReportLevel level)
{
    return kLevels.toText(level);
}

// Overwrites the value of a key already there, keeping its place, so a key set through here is
// never doubled. The first call creates the tag list.
void ErrorReportEvent::setTag(const QString& key, const QString& value)
{
    if (!tags)
        tags.emplace();
    for (auto& [k, v] : *tags) {
        if (k == key) {
            v = value;
            return;
        }
    }
    tags->append({key, value});
}

Json ErrorReportEvent::toJson() const
{
    Json j = Json::object();
    j["event_id"] = eventId;
    j["timestamp"] = isoTime(timestampMs);
    j["platform"] = "native";
    j["level"] = levelText(level);
    j["release"] = release;
    if (!message.isEmpty())
        j["message"] = Json{{"formatted", JsonUtils::toStd(message)}};
    if (!userId.isEmpty())
        j["user"] = Json{{"id", JsonUtils::toStd(userId)}};
    if (tags)
        j["tags"] = pairsToObject(*tags);
    // An absent list writes no "exception" key, while a present but empty one still writes it with
    // an empty "values" array.
    if (exceptions) {
        Json values = Json::array();
        for (const ErrorReportException& e : *exceptions) {
            Json item = Json::object();
            item["type"] = e.type;
            // An empty text is written; only an absent one leaves the key out.
            if (e.value)
                item["value"] = *e.value;
            if (!e.frames.isEmpty()) {
                // The service lists frames outermost first.
                Json frames = Json::array();
                // Frames are stored innermost first, so they are walked backwards: "read", "load",
                // "main" goes out as "main", "load", "read".
                for (auto it = e.frames.crbegin(); it != e.frames.crend(); ++it)
                    frames.push_back(Json{{"function", JsonUtils::toStd(*it)}});
                item["stacktrace"] = Json{{"frames", frames}};
            }
            values.push_back(item);
        }
        j["exception"] = Json{{"values", values}};
    }
    if (!breadcrumbs.isEmpty()) {
        Json values = Json::array();
        for (const ErrorReportBreadcrumb& b : breadcrumbs) {
            Json item = Json::object();
            item["timestamp"] = isoTime(b.timestampMs);
            if (!b.type.isEmpty())
                item["type"] = b.type;
            item["category"] = b.category;
            if (!b.message.isEmpty())
                item["message"] = b.message;
            if (!b.data.isEmpty())
                item["data"] = pairsToObject(b.data);
            values.push_back(item);
        }
        j["breadcrumbs"] = Json{{"values", values}};
    }
    return j;
}

QByteArray ErrorReportEnvelope::build(const ErrorReportEvent& event,
                                      const QList<ErrorReportAttachment>& attachments, const QString& dsn,
                                      qint64 sentAtMs)
{
    Json header = Json::object();
    header["event_id"] = event.eventId;
    header["dsn"] = dsn;
    header["sent_at"] = isoTime(sentAtMs);
    QByteArray out = JsonUtils::dump(header, -1);
    out += '\n';
    // The event is serialised to bytes before its header is finished, because the header needs the
    // payload's size.
    appendItem(out, Json{{"type", "event"}, {"content_type", "application/json"}},
               JsonUtils::dump(event.toJson(), -1));
    for (const ErrorReportAttachment& a : attachments) {
        Json item = Json::object();
        item["type"] = "attachment";
        item["filename"] = a.filename;
        item["content_type"] = a.contentType;
        item["attachment_type"] = a.attachmentType;
        appendItem(out, item, a.bytes);
    }
    return out;
}
