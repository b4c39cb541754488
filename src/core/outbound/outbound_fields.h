#pragma once

// Field rules that only the outbound records use, on top of JsonRecord: the lenient header and text
// maps, lists and maps that read as absent when they are no lists or are empty, the server fields every
// protocol object begins with, and members selected by a type text.
//
// Include this header from .cpp files only: it pulls in the full JSON header.

#include <QString>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/outbound/outbound_known_keys.h"
#include "core/outbound/outbound_record.h"
#include "core/outbound/singbox_outbound_multiplex.h"
#include "core/outbound/singbox_outbound_server_options.h"
#include "foundation/json_record.h"
#include "foundation/type_error.h"

template <typename T>
void KeptForm<T>::keepForm(const Json& stored)
{
    storedForm = std::make_shared<const Json>(stored);
    storedAs = static_cast<const T&>(*this);
}

namespace JsonRecord {

// Name → text maps (`TextMap`) drop entries whose value is not a text. Name → list of texts maps
// (`TextListMap`, the header maps) read a text value as a one-item list, drop items of other kinds from
// lists and drop values that are neither, so that the map can always be written again.
template <typename V>
struct Value<QList<std::pair<QString, V>>,
             std::enable_if_t<std::is_same_v<V, QString> || std::is_same_v<V, QStringList>>> {
    using Map = QList<std::pair<QString, V>>;
    static constexpr const char* kind = "object";
    static void read(const Json& v, const char* key, Map& out)
    {
        const Json& map = object(v, key);
        out.clear();
        out.reserve(qsizetype(map.size()));
        for (auto it = map.begin(); it != map.end(); ++it) {
            const QString name = QString::fromUtf8(it.key().data(), qsizetype(it.key().size()));
            if constexpr (std::is_same_v<V, QString>) {
                if (it->is_string())
                    out.append({name, text(*it, key)});
            } else if (it->is_string()) {
                out.append({name, QStringList{text(*it, key)}});
            } else if (it->is_array()) {
                out.append({name, lenientTexts(*it).value_or(QStringList())});
            }
        }
    }
    static Json write(const Map& v)
    {
        Json map = Json::object();
        for (const auto& [name, value] : v)
            map[name.toStdString()] = Value<V>::write(value);
        return map;
    }
    static void print(std::string& out, const Map& v) { printShaped(out, v); }
    static std::optional<CompactObject::Shape> printShaped(std::string& out, const Map& v)
    {
        // A name given twice (or two names of one UTF-8 form) keeps its first place with the last
        // value in the map: only the map writer gives that.
        for (qsizetype i = 0; i < v.size(); ++i) {
            bool mapOnly = !QStringView(v.at(i).first).isValidUtf16();
            for (qsizetype j = 0; j < i && !mapOnly; ++j)
                mapOnly = v.at(i).first == v.at(j).first;
            if (mapOnly) {
                printJson(out, write(v));
                return std::nullopt;
            }
        }
        CompactObject::Shape values;
        out.push_back('{');
        for (qsizetype i = 0; i < v.size(); ++i) {
            if (i > 0)
                out.push_back(',');
            CompactObject::appendText(out, v.at(i).first);
            out.push_back(':');
            if constexpr (std::is_same_v<V, QStringList>) {
                const CompactObject::Shape list = *Value<V>::printShaped(out, v.at(i).second);
                values.extra += list.extra;
                values.lines += list.lines;
            } else {
                Value<V>::print(out, v.at(i).second);
            }
        }
        out.push_back('}');
        return CompactObject::shapeOf(size_t(v.size()), true, values);
    }
    static bool empty(const Map& v) { return v.isEmpty(); }
};

template <>
struct Value<TextOrTexts> {
    static constexpr const char* kind = "array";
    static void read(const Json& v, const char* key, TextOrTexts& out)
    {
        if (v.is_string()) {
            out = TextOrTexts{text(v, key)};
            out.readAsText = true;
        } else {
            out = lenientTexts(v).value_or(QStringList());
        }
    }
    static Json write(const TextOrTexts& v)
    {
        if (v.readAsText && v.size() == 1)
            return fromText(v.first());
        return fromTexts(v);
    }
    static std::optional<CompactObject::Shape> printShaped(std::string& out, const TextOrTexts& v)
    {
        if (v.readAsText && v.size() == 1) {
            CompactObject::appendText(out, v.first());
            return CompactObject::Shape{};
        }
        return Value<QStringList>::printShaped(out, v);
    }
    static bool empty(const TextOrTexts& v) { return v.isEmpty(); }
};

// The shared parts of the kept-form values: written in the stored form while unchanged, and not empty
// while that form holds anything.
template <typename K>
struct KeptFormValue {
    template <typename Own>
    static Json write(const K& v, Own own)
    {
        if (v.holdsStoredForm())
            return *v.storedForm;
        return own(v);
    }
    static bool empty(const K& v)
    {
        if (v.holdsStoredForm())
            return v.storedForm->empty();
        return v.isEmpty();
    }
};

// One network names it; both, or none, mean both, as the empty text does.
inline QString networkOfList(const Json& v)
{
    const QStringList items = lenientTexts(v, true).value_or(QStringList());
    return items.size() == 1 ? items.first() : QString();
}

// A list that holds anything but byte values stands for no bytes the model can show, and is still kept.
inline QString base64OfByteList(const Json& v)
{
    QByteArray bytes;
    for (const Json& item : v) {
        const bool isByte = item.is_number() && item.get<double>() >= 0 && item.get<double>() <= 255 &&
                            item.get<double>() == double(qint64(item.get<double>()));
        if (!isByte)
            return QString();
        bytes.append(char(qint64(item.get<double>())));
    }
    return QString::fromLatin1(bytes.toBase64());
}

// A text the core also takes as a list; `fromList` gives the text a list stands for.
template <typename K, QString (*fromList)(const Json&)>
struct KeptTextValue {
    static constexpr const char* kind = "string";
    static void read(const Json& v, const char* key, K& out)
    {
        if (!v.is_array()) {
            out = K(text(v, key));
            return;
        }
        out = K(fromList(v));
        out.keepForm(v);
    }
    static Json write(const K& v)
    {
        return KeptFormValue<K>::write(v, [](const QString& t) { return fromText(t); });
    }
    static void print(std::string& out, const K& v)
    {
        if (v.holdsStoredForm())
            printJson(out, *v.storedForm);
        else
            CompactObject::appendText(out, v);
    }
    static bool empty(const K& v) { return KeptFormValue<K>::empty(v); }
};

template <>
struct Value<NetworkText> : KeptTextValue<NetworkText, &networkOfList> {
};

template <>
struct Value<Base64Bytes> : KeptTextValue<Base64Bytes, &base64OfByteList> {
};

template <>
struct Value<ReservedBytes> {
    static constexpr const char* kind = "array";
    static void read(const Json& v, const char* key, ReservedBytes& out)
    {
        if (!v.is_string()) {
            QList<qint64> values;
            Value<QList<qint64>>::read(v, key, values);
            out = ReservedBytes(values);
            return;
        }
        // A text that is not base64 stands for no bytes the model can show, and is still kept.
        QList<qint64> values;
        const QByteArray text = QByteArray::fromStdString(v.get<std::string>());
        const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            for (const char byte : *decoded)
                values.append(qint64(quint8(byte)));
        out = ReservedBytes(values);
        out.keepForm(v);
    }
    static Json write(const ReservedBytes& v)
    {
        return KeptFormValue<ReservedBytes>::write(
            v, [](const QList<qint64>& l) { return Value<QList<qint64>>::write(l); });
    }
    static bool empty(const ReservedBytes& v)
    {
        if (v.holdsStoredForm())
            return v.storedForm->is_string() ? v.storedForm->get_ref<const std::string&>().empty()
                                             : v.storedForm->empty();
        return v.isEmpty();
    }
};

template <>
struct Value<WholeOrText> {
    static constexpr const char* kind = "integer or string";
    static void read(const Json& v, const char* key, WholeOrText& out)
    {
        if (v.is_string())
            out = text(v, key);
        else if (v.is_number())
            out = integer(v, key);
        else
            throw TypeError::at(QString::fromLatin1(key), QString::fromLatin1(kind), v);
    }
    static Json write(const WholeOrText& v)
    {
        if (const auto* whole = std::get_if<qint64>(&v))
            return Json(*whole);
        return fromText(std::get<QString>(v));
    }
    static void print(std::string& out, const WholeOrText& v)
    {
        if (const auto* whole = std::get_if<qint64>(&v))
            Value<qint64>::print(out, *whole);
        else
            CompactObject::appendText(out, std::get<QString>(v));
    }
    static bool empty(const WholeOrText&) { return false; }
};

// "udp_over_tcp" is an object, or the core's short form true or false.
template <>
struct Value<SingboxOutboundUDPOverTCPOptions> {
    static constexpr const char* kind = "object";
    static void read(const Json& v, const char* key, SingboxOutboundUDPOverTCPOptions& out)
    {
        SingboxOutboundUDPOverTCPOptions fresh;
        if (v.is_boolean()) {
            fresh.enabled = v.get<bool>();
            fresh.readAsFlag = fresh.enabled;
        } else {
            const Json& map = object(v, key);
            nested(key, [&] { fresh.fromJson(map); });
        }
        out = std::move(fresh);
    }
    static Json write(const SingboxOutboundUDPOverTCPOptions& v)
    {
        if (v.readAsFlag && v.readAsFlag == v.enabled && !v.version)
            return Json(*v.readAsFlag);
        return v.toJson();
    }
    static bool empty(const SingboxOutboundUDPOverTCPOptions&) { return false; }
};

}  // namespace JsonRecord

namespace OutboundFields {

using JsonRecord::Absent;
using JsonRecord::field;
using JsonRecord::Write;
using OutboundRecord::nonEmpty;
using OutboundRecord::nonEmptyMap;

// A member of a base class, listed in the table of the derived record `R`.
template <typename R, typename B, typename M>
constexpr JsonRecord::Field<R, M> inherited(const char* key, M B::*member, Write write = Write::set,
                                            Absent absent = Absent::clear)
{
    static_assert(std::is_base_of_v<B, R>);
    return {key, member, write, absent};
}

// The table of a protocol object (or the TURN relay): "server" and "server_port" first, then `fields`.
template <typename R, typename... F>
constexpr auto serverTable(F... fields)
{
    return JsonRecord::table<R>(
        inherited<R>("server", &SingboxOutboundServerOptions::server, Write::nonEmpty),
        inherited<R>("server_port", &SingboxOutboundServerOptions::serverPort), fields...);
}

// An empty text, list or map.
bool isBlank(const Json& v);

// Lists read as absent when the value is no list; maps when the value is blank.
template <typename T>
bool readsAsAbsent(const Json& v)
{
    if constexpr (std::is_same_v<T, TextListMap> || std::is_same_v<T, TextMap>)
        return isBlank(v);
    else if constexpr (std::is_same_v<T, TextOrTexts> || std::is_same_v<T, ReservedBytes>)
        return !v.is_array() && !v.is_string();
    else
        return !v.is_array();
}

template <typename R, auto Member>
void readLenient(const Json* v, const char* key, R& record)
{
    auto& out = record.*Member;
    using T = typename std::decay_t<decltype(out)>::value_type;
    out.reset();
    if (!v || readsAsAbsent<T>(*v))
        return;
    T value;
    JsonRecord::Value<T>::read(*v, key, value);
    out = std::move(value);
}

template <typename R, auto Member>
void writeNonEmpty(Json& out, const char* key, const R& record)
{
    const auto& v = record.*Member;
    using T = typename std::decay_t<decltype(v)>::value_type;
    if (v && !JsonRecord::Value<T>::empty(*v))
        out[key] = JsonRecord::Value<T>::write(*v);
}

template <typename R, auto Member>
void printNonEmpty(CompactObject& out, const char* key, const R& record)
{
    const auto& v = record.*Member;
    using T = typename std::decay_t<decltype(v)>::value_type;
    if (v && !JsonRecord::Value<T>::empty(*v))
        JsonRecord::detail::printOpenValue<T>(out, out.value(key), *v);
}

// An optional list or map (`Member` of `R` or of its base) that a value of another shape leaves absent
// instead of failing; written when it holds anything.
template <typename R, auto Member>
constexpr JsonRecord::Custom<R> lenientField(const char* key)
{
    return JsonRecord::custom<R>(key, &readLenient<R, Member>, &writeNonEmpty<R, Member>,
                                 &printNonEmpty<R, Member>);
}

// Merges `from` into `into`: a key already present keeps its place and takes the new value.
void merge(Json& into, Json&& from);

// A member that the record's selector (its "type") picks; it is read from the record's own map and
// written flat into it.
template <typename Name, typename R, typename M>
struct Selected {
    Name name;
    M R::*member;
};

template <typename R, typename Name, typename M>
constexpr Selected<Name, R, M> selected(Name name, M R::*member)
{
    return {name, member};
}

// Fills the member whose name equals `name` from `map`; the other members are left alone.
template <typename R, typename Name, typename... S>
void fillSelected(const Json& map, R& record, const Name& name, const std::tuple<S...>& members)
{
    const auto fill = [&](const auto& s) {
        auto& member = record.*(s.member);
        if (name == s.name)
            member = OutboundRecord::filled<typename std::decay_t<decltype(member)>::value_type>(map);
    };
    std::apply([&](const auto&... s) { (fill(s), ...); }, members);
}

// Calls `f` with every member that is set, in the order of `members`.
template <typename R, typename... S, typename F>
void forEachSet(const R& record, const std::tuple<S...>& members, F&& f)
{
    const auto visit = [&](const auto& s) {
        if (const auto& member = record.*(s.member))
            f(*member);
    };
    std::apply([&](const auto&... s) { (visit(s), ...); }, members);
}

// The keys of table `t`; a key named in `nested` holds an object (or list of objects) with those keys.
template <typename R, typename... F>
OutboundKnownKeys knownKeys(
    const JsonRecord::Table<R, F...>& t,
    std::initializer_list<std::pair<const char*, const OutboundKnownKeys*>> nested = {})
{
    OutboundKnownKeys keys;
    const auto add = [&](const char* key) {
        const OutboundKnownKeys* inner = nullptr;
        for (const auto& [name, k] : nested)
            if (std::string_view(name) == key)
                inner = k;
        keys.add({key, inner});
    };
    std::apply([&](const auto&... f) { (add(f.key), ...); }, t.fields);
    return keys;
}

// Every entry of every one of `keys`, the first spelling of a key winning.
template <typename... K>
OutboundKnownKeys unionOf(const K&... keys)
{
    OutboundKnownKeys out;
    (out.add(keys), ...);
    return out;
}

// The keys of the shared sub-objects and of the protocol groups, for `OutboundKnownKeys::outbound`.
const OutboundKnownKeys& tlsKeys();
const OutboundKnownKeys& tlsFragmentKeys();
const OutboundKnownKeys& multiplexKeys();
const OutboundKnownKeys& udpOverTcpKeys();
const OutboundKnownKeys& turnRelayKeys();
const OutboundKnownKeys& transportKeys();
const OutboundKnownKeys& dialerKeys();
const OutboundKnownKeys& streamProtocolKeys();
const OutboundKnownKeys& otherProtocolKeys();

// The keys of a protocol table, its sub-objects with theirs (and `more` besides).
template <typename R, typename... F>
OutboundKnownKeys protocolKeys(
    const JsonRecord::Table<R, F...>& t,
    std::initializer_list<std::pair<const char*, const OutboundKnownKeys*>> more = {})
{
    OutboundKnownKeys keys = knownKeys(t, more);
    const OutboundKnownKeys shared = knownKeys(t, {{"tls", &tlsKeys()},
                                                   {"tls_fragment", &tlsFragmentKeys()},
                                                   {"multiplex", &multiplexKeys()},
                                                   {"udp_over_tcp", &udpOverTcpKeys()},
                                                   {"transport", &transportKeys()},
                                                   {"turn_relay", &turnRelayKeys()}});
    OutboundKnownKeys out;
    for (const auto& e : keys.entries())
        out.add({e.key, e.nested ? e.nested : shared.find(e.key)->nested});
    return out;
}

// Warnings of the lenient readers (bad port-range lists, hop intervals), written to the log.
void warn(const QString& text);
// Tests also see the warnings; the id removes the listener again.
int addWarningListenerForTest(std::function<void(const QString&)> listener);
void removeWarningListenerForTest(int id);

}  // namespace OutboundFields

// The reading and writing members of a record whose every key is in `table`.
#define OUTBOUND_JSON_BY_TABLE(Record, table)        \
    void Record::fromJson(const Json& map)           \
    {                                                \
        JsonRecord::read(map, *this, table);         \
    }                                                \
    Json Record::toJson() const                      \
    {                                                \
        return JsonRecord::write(*this, table);      \
    }                                                \
    void Record::printJson(CompactObject& out) const \
    {                                                \
        JsonRecord::print(out, *this, table);        \
    }
