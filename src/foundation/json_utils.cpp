/*
 * Carries strings between Qt and the ordered JSON type, and reads single members out of parsed
 * objects. Text goes out through toStdString and comes back through the string_view fromUtf8,
 * which from_json, fromStd and the string readers share, so a leading mark is treated alike in all
 * of them. The QString parse and dumpText are thin layers over the QByteArray parse and dump. No
 * state is kept between calls.
 */
#include "foundation/json_utils.h"

#include <nlohmann/json.hpp>

void to_json(Json& j, const QString& s)
{
    j = s.toStdString();
}

void from_json(const Json& j, QString& s)
{
    // get_ref throws a type error when the value is not a string, unlike the readers below.
    s = JsonUtils::fromUtf8(j.get_ref<const std::string&>());
}

void to_json(Json& j, QLatin1String s)
{
    j = QString(s).toStdString();
}

void to_json(Json& j, const QStringList& list)
{
    // An empty list must become [], not null.
    j = Json::array();
    for (const QString& s : list)
        j.push_back(s.toStdString());
}

namespace JsonUtils {

std::string toStd(const QString& s)
{
    return s.toStdString();
}

QString fromStd(const std::string& s)
{
    return fromUtf8(s);
}

QString fromUtf8(std::string_view s)
{
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (!s.starts_with(kBom))
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    // Every leading mark is taken off and put back: the decoder would drop the next one too.
    QString marks;
    // For two marks followed by "a", six bytes are removed and the decoder sees only "a"; the
    // result has three characters.
    while (s.starts_with(kBom)) {
        s.remove_prefix(kBom.size());
        marks += QChar(0xFEFF);
    }
    return marks + QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::optional<Json> parse(const QByteArray& text, QString* error)
{
    try {
        return Json::parse(text.constData(), text.constData() + text.size());
    } catch (const Json::parse_error& e) {
        if (error)
            *error = QStringLiteral("parse error %1 at byte %2").arg(e.id).arg(qulonglong(e.byte));
    } catch (const std::exception&) {
        if (error)
            *error = QStringLiteral("parse error");
    }
    return std::nullopt;
}

std::optional<Json> parse(const QString& text, QString* error)
{
    // The byte position in an error counts UTF-8 bytes, so it can exceed the character index in
    // the given text.
    return parse(text.toUtf8(), error);
}

QByteArray dump(const Json& j, int indent)
{
    const std::string s = j.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

QString dumpText(const Json& j, int indent)
{
    return QString::fromUtf8(dump(j, indent));
}

QString str(const Json& obj, const char* key, const QString& def)
{
    if (!obj.is_object())
        return def;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return def;
    return fromUtf8(it->get_ref<const std::string&>());
}

std::optional<QString> optStr(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return std::nullopt;
    auto it = obj.find(key);
    // A present but empty string yields a set optional, which str with its default cannot tell
    // from a missing key.
    if (it == obj.end() || !it->is_string())
        return std::nullopt;
    return fromUtf8(it->get_ref<const std::string&>());
}

bool boolean(const Json& obj, const char* key, bool def)
{
    if (!obj.is_object())
        return def;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean())
        return def;
    return it->get<bool>();
}

qint64 integer(const Json& obj, const char* key, qint64 def)
{
    if (!obj.is_object())
        return def;
    auto it = obj.find(key);
    // A float such as 443.0 is not an integer here and gives the default.
    if (it == obj.end() || !it->is_number_integer())
        return def;
    return it->get<qint64>();
}

QStringList strList(const Json& obj, const char* key)
{
    QStringList out;
    if (!obj.is_object())
        return out;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array())
        return out;
    // Items that are not strings are skipped, so ["a", 1, "b"] gives two entries and positions may
    // shift.
    for (const auto& v : *it)
        if (v.is_string())
            out.append(fromUtf8(v.get_ref<const std::string&>()));
    return out;
}

}  // namespace JsonUtils
