#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

// Every JSON file and the core configuration keep their key order.
using Json = nlohmann::ordered_json;

// Lets `j["key"] = someQString` and `j.get<QString>()` work in UTF-8.
void to_json(Json& j, const QString& s);
void from_json(const Json& j, QString& s);
void to_json(Json& j, const QStringList& list);
// Without this a Latin-1 constant would be taken for a list and written as an array of character codes.
void to_json(Json& j, QLatin1String s);

namespace JsonUtils {

std::string toStd(const QString& s);
QString fromStd(const std::string& s);
// A JSON text value as a QString, a leading U+FEFF included: QString::fromUtf8 drops one, and a tag
// read that way would no longer name the server stored under it.
QString fromUtf8(std::string_view s);

// Parses UTF-8 text without throwing. On failure `error` receives the byte position and the kind of
// fault only, never the input itself (a parser message can quote a password).
std::optional<Json> parse(const QByteArray& text, QString* error = nullptr);
std::optional<Json> parse(const QString& text, QString* error = nullptr);

// Two-space indented text, as every store file is written. Invalid UTF-8 in strings is replaced.
QByteArray dump(const Json& j, int indent = 2);
QString dumpText(const Json& j, int indent = 2);

// Small typed readers that never throw: a missing key or a value of another type gives `def`.
QString str(const Json& obj, const char* key, const QString& def = {});
std::optional<QString> optStr(const Json& obj, const char* key);
bool boolean(const Json& obj, const char* key, bool def = false);
qint64 integer(const Json& obj, const char* key, qint64 def = 0);
QStringList strList(const Json& obj, const char* key);

}  // namespace JsonUtils
