#pragma once

// The one way records read and write JSON: each record lists its fields once, in a table of
// (key, member, rules), and reading and writing both walk that table, so key order on output is the
// table's order and every key is named once.
//
// Reading throws `TypeError` at the first present value of the wrong JSON kind; the fields read before
// it keep their new values. Nothing in a record catches it: the public operation that reads a file or a
// reply calls `guard` once and turns the fault into its error text. A fault inside a nested record
// names the path, "outer.inner".
//
// Include this header from .cpp files only: it pulls in the full JSON header.

#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <concepts>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "foundation/compact_object.h"
#include "foundation/json_utils.h"
#include "foundation/type_error.h"

// An integer or a real, written back as it was read.
using JsonNumber = std::variant<qint64, double>;

namespace JsonRecord {

// ---- value readers: the one family every record and reply reader uses

// The value under `key`; null when `map` is no object, the key is missing or holds JSON null.
const Json* find(const Json& map, const char* key);

// The kind words of the type error ("string", "integer", "boolean", "object", "array", "null", ...).
QString kindOf(const Json& value);
[[noreturn]] void fail(const QString& key, const char* expected, const Json& found);
[[noreturn]] void fail(const char* key, const char* expected, const Json& found);

// Each checks a present value's kind and converts it, or fails at `key`.
QString text(const Json& value, const char* key);
// Whole numbers in the signed 64-bit range only; a real or a larger number is of another kind.
qint64 integer(const Json& value, const char* key);
bool flag(const Json& value, const char* key);
// Any JSON number, an integer kept as an integer.
JsonNumber number(const Json& value, const char* key);
const Json& object(const Json& value, const char* key);
const Json& array(const Json& value, const char* key);

// Lenient lists never fail: a value that is not a list gives nothing; items of another kind are
// dropped; with `unique` only the first of equal items is kept.
std::optional<QStringList> lenientTexts(const Json& value, bool unique = false);
std::optional<QList<qint64>> lenientIntegers(const Json& value, bool unique = false);
// A list whose every item must be a text.
QStringList strictTexts(const Json& value, const char* key);

Json fromText(const QString& text);
Json fromTexts(const QStringList& texts);
// Appends `value` as the compact writer prints it.
void printJson(std::string& out, const Json& value);

// Runs a read and answers the fault's text, or nothing when it completed. The one place a record
// fault is caught.
template <typename F>
std::optional<QString> guard(F&& read)
{
    try {
        std::forward<F>(read)();
    } catch (const TypeError& e) {
        return e.text();
    }
    return std::nullopt;
}

// Runs a nested read; a fault inside it names `key` in front of its own key.
template <typename F>
void nested(const char* key, F&& read)
{
    try {
        std::forward<F>(read)();
    } catch (const TypeError& e) {
        throw e.under(QString::fromUtf8(key));
    }
}

// ---- value kinds

// How a value type is read from a present JSON value and written back, and the kind word its type
// errors use. Specialise it for a new value type; records pick the rule by the member's type.
template <typename T, typename Enable = void>
struct Value;

template <>
struct Value<QString> {
    static constexpr const char* kind = "string";
    static void read(const Json& v, const char* key, QString& out) { out = text(v, key); }
    static Json write(const QString& v) { return fromText(v); }
    static void print(std::string& out, const QString& v) { CompactObject::appendText(out, v); }
    static bool empty(const QString& v) { return v.isEmpty(); }
};

template <>
struct Value<bool> {
    static constexpr const char* kind = "boolean";
    static void read(const Json& v, const char* key, bool& out) { out = flag(v, key); }
    static Json write(bool v) { return v; }
    static void print(std::string& out, bool v) { out.append(v ? "true" : "false"); }
    static bool empty(bool) { return false; }
};

template <typename T>
struct Value<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr const char* kind = "integer";
    static void read(const Json& v, const char* key, T& out) { out = T(integer(v, key)); }
    static Json write(T v) { return v; }
    static void print(std::string& out, T v)
    {
        char digits[24];
        out.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
    }
    static bool empty(T) { return false; }
};

template <>
struct Value<JsonNumber> {
    static constexpr const char* kind = "number";
    static void read(const Json& v, const char* key, JsonNumber& out) { out = number(v, key); }
    static Json write(const JsonNumber& v);
    static bool empty(const JsonNumber&) { return false; }
};

// Lists of texts and of integers are lenient (see above).
template <>
struct Value<QStringList> {
    static constexpr const char* kind = "array";
    static void read(const Json& v, const char*, QStringList& out)
    {
        out = lenientTexts(v).value_or(QStringList());
    }
    static Json write(const QStringList& v) { return fromTexts(v); }
    static void print(std::string& out, const QStringList& v)
    {
        out.push_back('[');
        for (qsizetype i = 0; i < v.size(); ++i) {
            if (i > 0)
                out.push_back(',');
            CompactObject::appendText(out, v.at(i));
        }
        out.push_back(']');
    }
    static std::optional<CompactObject::Shape> printShaped(std::string& out, const QStringList& v)
    {
        print(out, v);
        return CompactObject::shapeOf(size_t(v.size()), false);
    }
    static bool empty(const QStringList& v) { return v.isEmpty(); }
};

template <>
struct Value<QList<qint64>> {
    static constexpr const char* kind = "array";
    static void read(const Json& v, const char*, QList<qint64>& out)
    {
        out = lenientIntegers(v).value_or(QList<qint64>());
    }
    static Json write(const QList<qint64>& v);
    static void print(std::string& out, const QList<qint64>& v)
    {
        out.push_back('[');
        for (qsizetype i = 0; i < v.size(); ++i) {
            if (i > 0)
                out.push_back(',');
            Value<qint64>::print(out, v.at(i));
        }
        out.push_back(']');
    }
    static bool empty(const QList<qint64>& v) { return v.isEmpty(); }
};

// A raw map or value kept as read.
template <>
struct Value<Json> {
    static constexpr const char* kind = "value";
    static void read(const Json& v, const char*, Json& out) { out = v; }
    static Json write(const Json& v) { return v; }
    static bool empty(const Json& v) { return v.is_null() || ((v.is_object() || v.is_array()) && v.empty()); }
};

// A nested record: any type with `void fromJson(const Json&)` and `Json toJson() const`. It is read
// from a map into a fresh record (so a fault leaves the member as it was) and named in fault paths.
template <typename T>
concept NestedRecord = requires(T& r, const T& c, const Json& j)
{
    {r.fromJson(j)};
    {
        c.toJson()
        } -> std::convertible_to<Json>;
};

template <NestedRecord T>
struct Value<T> {
    static constexpr const char* kind = "object";
    static void read(const Json& v, const char* key, T& out)
    {
        const Json& map = object(v, key);
        T fresh;
        nested(key, [&] { fresh.fromJson(map); });
        out = std::move(fresh);
    }
    static Json write(const T& v) { return v.toJson(); }
    static std::optional<CompactObject::Shape> printShaped(std::string& out, const T& v)
    {
        if constexpr (requires(CompactObject & o) { v.printJson(o); }) {
            const CompactObject::Spare inner;
            v.printJson(*inner);
            inner->appendTo(out);
            return inner->shape();
        } else {
            printJson(out, v.toJson());
            return std::nullopt;
        }
    }
    static void print(std::string& out, const T& v) { printShaped(out, v); }
    static bool empty(const T& v)
    {
        if constexpr (requires { v.isNotEmpty(); })
            return !v.isNotEmpty();
        else
            return false;
    }
};

template <typename T>
struct IsOptional : std::false_type {
};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Inner = T;
};

// ---- field rules

// What an absent or null key does to the field.
enum class Absent {
    clear,     // an optional becomes absent, a plain value its type's empty value
    keep,      // the field keeps what it holds
    defaults,  // the field takes the value of a default-constructed record
    fail,      // the key is required: a fault
};

// When the field is written.
enum class Write {
    set,       // a plain value always; an optional when it holds a value
    nonEmpty,  // also left out when the value is an empty text, list or map (or `!isNotEmpty()`)
    enabled,   // an optional nested record whose `enabled` is true
    never,     // read only
};

template <typename R, typename M>
struct Field {
    const char* key;
    M R::*member;
    Write write = Write::set;
    Absent absent = Absent::clear;
    // The key's size, and whether it prints as it stands (see `CompactObject::plainValue`): found once,
    // when the table is made, so printing a record copies its keys without reading them.
    unsigned short size = static_cast<unsigned short>(std::char_traits<char>::length(key));
    bool plain = CompactObject::printsAsItStands(key);
};

// A field whose reading or writing has a rule of its own. `read` gets the value under the key (null
// when absent or JSON null); `write` may add the key to `out` or leave it out.
// `print`, where given, prints what `write` adds, straight into the printed object, under `key` only.
template <typename R>
struct Custom {
    const char* key;
    void (*read)(const Json* value, const char* key, R& record);
    void (*write)(Json& out, const char* key, const R& record);
    void (*print)(CompactObject& out, const char* key, const R& record) = nullptr;
};

template <typename R, typename M>
constexpr Field<R, M> field(const char* key, M R::*member, Write write = Write::set,
                            Absent absent = Absent::clear)
{
    return {key, member, write, absent};
}

template <typename R>
constexpr Custom<R> custom(const char* key, void (*read)(const Json*, const char*, R&),
                           void (*write)(Json&, const char*, const R&),
                           void (*print)(CompactObject&, const char*, const R&) = nullptr)
{
    return {key, read, write, print};
}

template <typename R, typename... F>
struct Table {
    std::tuple<F...> fields;
};

// The table of record `R`. Base-class members may be listed: their member pointers convert.
template <typename R, typename... F>
constexpr auto table(F... fields)
{
    return Table<R, F...>{std::tuple<F...>(fields...)};
}

namespace detail {

template <typename R>
const R& defaults()
{
    static const R d{};
    return d;
}

template <typename R, typename M>
void readField(const Json& map, R& record, const Field<R, M>& f)
{
    M& out = record.*(f.member);
    const Json* v = find(map, f.key);
    if (!v) {
        switch (f.absent) {
            case Absent::clear:
                out = M{};
                break;
            case Absent::keep:
                break;
            case Absent::defaults:
                out = defaults<R>().*(f.member);
                break;
            case Absent::fail:
                if constexpr (IsOptional<M>::value)
                    fail(f.key, Value<typename IsOptional<M>::Inner>::kind, Json());
                else
                    fail(f.key, Value<M>::kind, Json());
        }
        return;
    }
    if constexpr (IsOptional<M>::value) {
        typename IsOptional<M>::Inner value{};
        Value<typename IsOptional<M>::Inner>::read(*v, f.key, value);
        out = std::move(value);
    } else {
        Value<M>::read(*v, f.key, out);
    }
}

template <typename R>
void readField(const Json& map, R& record, const Custom<R>& f)
{
    if (f.read)
        f.read(find(map, f.key), f.key, record);
}

// Calls `put(key, value)` when the field is written, `value` of the type whose `Value` rule writes it:
// the one place that decides whether a field is written, for the maps and the printed text alike.
template <typename R, typename M, typename Put>
void forWritten(const R& record, const Field<R, M>& f, Put&& put)
{
    if (f.write == Write::never)
        return;
    const M& v = record.*(f.member);
    if constexpr (IsOptional<M>::value) {
        using Inner = typename IsOptional<M>::Inner;
        if (!v)
            return;
        if (f.write == Write::nonEmpty && Value<Inner>::empty(*v))
            return;
        if constexpr (requires { v->enabled; }) {
            if (f.write == Write::enabled && !v->enabled.value_or(false))
                return;
        }
        put(f.key, *v);
    } else {
        if (f.write == Write::nonEmpty && Value<M>::empty(v))
            return;
        put(f.key, v);
    }
}

template <typename R, typename M>
void writeField(Json& out, const R& record, const Field<R, M>& f)
{
    forWritten(record, f, [&](const char* key, const auto& v) {
        out[key] = Value<std::decay_t<decltype(v)>>::write(v);
    });
}

template <typename R>
void writeField(Json& out, const R& record, const Custom<R>& f)
{
    if (f.write)
        f.write(out, f.key, record);
}

template <typename M>
void printValue(std::string& out, const M& v)
{
    if constexpr (requires { Value<M>::print(out, v); })
        Value<M>::print(out, v);
    else
        printJson(out, Value<M>::write(v));
}

// Prints `v` as the value `out` has open (`text`), with its shape where its printer knows it.
template <typename M>
void printOpenValue(CompactObject& out, std::string& text, const M& v)
{
    if constexpr (requires { Value<M>::printShaped(text, v); }) {
        if (const std::optional<CompactObject::Shape> shape = Value<M>::printShaped(text, v))
            out.setShape(*shape);
    } else {
        printValue<M>(text, v);
    }
}

// The keys a writer of maps added, printed into `out` as they stand.
void printEntries(CompactObject& out, const Json& written);

// The same as `writeField` into a map, printed. `fresh`: every key printed so far into `out` is one
// of this table's, which lists each key once, so a plain key needs no lookup.
template <typename R, typename M>
void printField(CompactObject& out, bool& fresh, const R& record, const Field<R, M>& f)
{
    forWritten(record, f, [&](const char* key, const auto& v) {
        const std::string_view k(key, f.size);
        std::string& text = !f.plain ? out.value(k) : fresh ? out.newPlainValue(k) : out.plainValue(k);
        printOpenValue<std::decay_t<decltype(v)>>(out, text, v);
    });
}

// A field with a writer of its own writes into a map of its own, which starts null so that a writer
// that adds nothing costs nothing. The writer may add any key, so later keys are looked up.
template <typename R, typename W>
void printByWriter(CompactObject& out, bool& fresh, const R& record, const char* key, W write)
{
    if (!write)
        return;
    Json written;
    write(written, key, record);
    if (written.is_null())
        return;
    printEntries(out, written);
    fresh = false;
}

template <typename R>
void printField(CompactObject& out, bool& fresh, const R& record, const Custom<R>& f)
{
    if (f.print)
        f.print(out, f.key, record);
    else
        printByWriter(out, fresh, record, f.key, f.write);
}

}  // namespace detail

// ---- rules shared by the stored records (profile, selection and diversion stores, settings)
//
// Field kinds for keys with an earlier spelling and for reads that look at other keys of the map, and
// reading rules used as `custom` fields: `xField<&R::member>("key")` gives the whole field.

template <typename T>
struct MemberPointer;
template <typename R, typename M>
struct MemberPointer<M R::*> {
    using Record = R;
    using Type = M;
};
template <auto Member>
using RecordOf = typename MemberPointer<decltype(Member)>::Record;
template <auto Member>
using MemberOf = typename MemberPointer<decltype(Member)>::Type;

// A field that keeps its value while its key is absent.
template <typename R, typename M>
constexpr Field<R, M> kept(const char* key, M R::*member)
{
    return {key, member, Write::set, Absent::keep};
}

// A field that files of earlier versions kept under another key. The earlier key is read while the
// field's own key is absent; with `earlierWins`, whenever it is present. Written under the own key.
template <typename F>
struct Renamed {
    F field;
    const char* earlier;
    bool earlierWins = false;
};

template <typename F>
constexpr Renamed<F> earlierKey(const char* earlier, F field)
{
    return {field, earlier, false};
}

template <typename F>
constexpr Renamed<F> earlierKeyWins(const char* earlier, F field)
{
    return {field, earlier, true};
}

// A field whose reading looks at the whole map: fallbacks to other keys, values of another layout.
template <typename R>
struct MapCustom {
    const char* key;
    void (*read)(const Json& map, const char* key, R& record);
    void (*write)(Json& out, const char* key, const R& record);
};

template <typename R>
constexpr MapCustom<R> mapCustom(const char* key, void (*read)(const Json&, const char*, R&),
                                 void (*write)(Json&, const char*, const R&))
{
    return {key, read, write};
}

namespace detail {

template <typename R, typename F>
void readField(const Json& map, R& record, const Renamed<F>& r)
{
    const bool useEarlier =
        r.earlierWins ? find(map, r.earlier) != nullptr : find(map, r.field.key) == nullptr;
    if (!useEarlier) {
        readField(map, record, r.field);
        return;
    }
    F f = r.field;
    f.key = r.earlier;
    readField(map, record, f);
}

template <typename R, typename F>
void writeField(Json& out, const R& record, const Renamed<F>& r)
{
    writeField(out, record, r.field);
}

template <typename R>
void readField(const Json& map, R& record, const MapCustom<R>& f)
{
    if (f.read)
        f.read(map, f.key, record);
}

template <typename R>
void writeField(Json& out, const R& record, const MapCustom<R>& f)
{
    if (f.write)
        f.write(out, f.key, record);
}

template <typename R, typename F>
void printField(CompactObject& out, bool& fresh, const R& record, const Renamed<F>& r)
{
    printField(out, fresh, record, r.field);
}

template <typename R>
void printField(CompactObject& out, bool& fresh, const R& record, const MapCustom<R>& f)
{
    printByWriter(out, fresh, record, f.key, f.write);
}

// What `absent` does to the member, as a plain field would.
template <auto Member>
void applyAbsent(RecordOf<Member>& record, const char* key, Absent absent)
{
    static const Json none;
    readField(none, record, Field<RecordOf<Member>, MemberOf<Member>>{key, Member, Write::set, absent});
}

}  // namespace detail

// A whole number; one beyond the signed 64-bit range saturates instead of failing.
qint64 wholeNumber(const Json& value, const char* key);

// The member read by its value kind (`absent` for none), and written as a plain field.
template <auto Member, Absent absent = Absent::keep>
void readValue(const Json* v, const char* key, RecordOf<Member>& record)
{
    using M = MemberOf<Member>;
    if (!v) {
        detail::applyAbsent<Member>(record, key, absent);
    } else if constexpr (IsOptional<M>::value) {
        typename IsOptional<M>::Inner value{};
        Value<typename IsOptional<M>::Inner>::read(*v, key, value);
        record.*Member = std::move(value);
    } else {
        Value<M>::read(*v, key, record.*Member);
    }
}

template <auto Member>
void writeValue(Json& out, const char* key, const RecordOf<Member>& record)
{
    detail::writeField(out, record, Field<RecordOf<Member>, MemberOf<Member>>{key, Member});
}

// An optional written as null while it holds no value.
template <auto Member>
void writeOrNull(Json& out, const char* key, const RecordOf<Member>& record)
{
    const auto& v = record.*Member;
    out[key] = v ? Value<typename IsOptional<MemberOf<Member>>::Inner>::write(*v) : Json(nullptr);
}

// Whole numbers that saturate into the member's range (int, qint64 or an optional qint64).
template <auto Member, Absent absent = Absent::keep>
void readWholeNumber(const Json* v, const char* key, RecordOf<Member>& record)
{
    using M = MemberOf<Member>;
    if (!v) {
        detail::applyAbsent<Member>(record, key, absent);
        return;
    }
    const qint64 n = wholeNumber(*v, key);
    if constexpr (IsOptional<M>::value)
        record.*Member = n;
    else
        record.*Member =
            M(std::clamp<qint64>(n, std::numeric_limits<M>::min(), std::numeric_limits<M>::max()));
}

template <auto Member, Absent absent = Absent::keep>
constexpr Custom<RecordOf<Member>> wholeNumberField(const char* key)
{
    return {key, &readWholeNumber<Member, absent>, &writeValue<Member>};
}

// The lenient list without repeats; a value that is not a list reads as an absent one.
template <auto Member, Absent absent = Absent::clear>
void readUniqueTexts(const Json* v, const char* key, RecordOf<Member>& record)
{
    if (std::optional<QStringList> list = v ? lenientTexts(*v, true) : std::nullopt)
        record.*Member = std::move(*list);
    else
        detail::applyAbsent<Member>(record, key, absent);
}

template <auto Member, Absent absent = Absent::clear>
constexpr Custom<RecordOf<Member>> uniqueTextsField(const char* key)
{
    return {key, &readUniqueTexts<Member, absent>, &writeValue<Member>};
}

// A text that is never empty: an empty one takes the default record's value.
template <auto Member, Absent absent = Absent::defaults>
void readNonEmptyText(const Json* v, const char* key, RecordOf<Member>& record)
{
    readValue<Member, absent>(v, key, record);
    if ((record.*Member).isEmpty())
        record.*Member = detail::defaults<RecordOf<Member>>().*Member;
}

template <auto Member, Absent absent = Absent::defaults>
constexpr Custom<RecordOf<Member>> nonEmptyTextField(const char* key)
{
    return {key, &readNonEmptyText<Member, absent>, &writeValue<Member>};
}

// Reads the list under `key` item by item: every item must be a map; a fault inside one is named under
// `key`. An absent list reads nothing.
template <typename F>
void eachObject(const Json* list, const char* key, F&& read)
{
    if (!list)
        return;
    for (const Json& item : array(*list, key)) {
        object(item, key);
        nested(key, [&] { read(item); });
    }
}

// A list of records (values or pointers to them) as a list of maps.
template <typename List>
Json recordList(const List& records)
{
    Json out = Json::array();
    for (const auto& r : records) {
        if constexpr (requires { r->toJson(); })
            out.push_back(r->toJson());
        else
            out.push_back(r.toJson());
    }
    return out;
}

// Defines `Record::toJson` by the table `fields` (at namespace scope, outside this namespace).
#define JSON_RECORD_WRITE(Record, fields)        \
    Json Record::toJson() const                  \
    {                                            \
        return JsonRecord::write(*this, fields); \
    }

// Defines `Record::fromJson` and `Record::toJson` for a record that is its table alone.
#define JSON_RECORD_MEMBERS(Record, fields)   \
    void Record::fromJson(const Json& map)    \
    {                                         \
        JsonRecord::read(map, *this, fields); \
    }                                         \
    JSON_RECORD_WRITE(Record, fields)

// ---- end of the stored records' rules

// Reads every field of the table from `map` in table order. `map` must be an object or null (null
// reads every key as absent).
template <typename R, typename... F>
void read(const Json& map, R& record, const Table<R, F...>& t)
{
    std::apply([&](const auto&... f) { (detail::readField(map, record, f), ...); }, t.fields);
}

// Adds the table's keys to `out` (an object) in table order; keys already present keep their place.
template <typename R, typename... F>
void write(Json& out, const R& record, const Table<R, F...>& t)
{
    std::apply([&](const auto&... f) { (detail::writeField(out, record, f), ...); }, t.fields);
}

template <typename R, typename... F>
Json write(const R& record, const Table<R, F...>& t)
{
    Json out = Json::object();
    write(out, record, t);
    return out;
}

// What `write` adds to a map, printed into `out`: the same keys, values and order.
template <typename R, typename... F>
void print(CompactObject& out, const R& record, const Table<R, F...>& t)
{
    bool fresh = out.empty();
    std::apply([&](const auto&... f) { (detail::printField(out, fresh, record, f), ...); }, t.fields);
}

}  // namespace JsonRecord
