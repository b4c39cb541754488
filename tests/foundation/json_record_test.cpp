/*
 * Checks the JSON mapping in JsonRecord, where a table ties each key to a struct member and to its
 * rules for reading and writing. A test parses a text, lets read fill a record by the table inside
 * guard, which turns a fault into an optional error text, and compares that text or the output of
 * write. The first half covers the basic field rules and nested records. The second half covers
 * rules for stored records, such as clamped numbers, renamed keys and derived values.
 */
#include "foundation/json_record.h"

#include <gtest/gtest.h>

namespace {

using namespace JsonRecord;

// Serves as a nested record; its two conversion functions hand over to kInner, so it follows the
// same table rules wherever it appears.
struct Inner {
    std::optional<bool> enabled;
    std::optional<QString> name;
    void fromJson(const Json& map);
    Json toJson() const;
};

// Stands between the struct and its function bodies: the member pointers need the complete type,
// and the bodies need the table.
const auto kInner =
    table<Inner>(field("enabled", &Inner::enabled), field("name", &Inner::name, Write::nonEmpty));

void Inner::fromJson(const Json& map)
{
    read(map, *this, kInner);
}

Json Inner::toJson() const
{
    return write(*this, kInner);
}

// The defaults differ from zero or empty where an absent key matters, so a restored default can be
// told from a cleared member.
struct Outer {
    QString tag = QStringLiteral("default-tag");
    qint64 port = 7;
    bool flag = true;
    std::optional<QString> note;
    QStringList list;
    std::optional<Inner> inner;
    std::optional<Inner> shown;
    QString secret;  // written in upper case, read as is: a rule of its own
};

// A null pointer stands for a missing value and clears the member, so an earlier secret does not
// survive a read.
void readSecret(const Json* v, const char* key, Outer& r)
{
    r.secret = v ? text(*v, key) : QString();
}

// Leaves the key out altogether when the text is empty.
void writeSecret(Json& out, const char* key, const Outer& r)
{
    if (!r.secret.isEmpty())
        out[key] = fromText(r.secret.toUpper());
}

// The order of entries is the order of output and of reading. For a missing key, defaults restores
// the declared value, keep leaves the member alone and fail raises an error.
const auto kOuter = table<Outer>(
    field("tag", &Outer::tag, Write::set, Absent::defaults),
    field("port", &Outer::port, Write::set, Absent::keep),
    field("flag", &Outer::flag, Write::set, Absent::fail), field("note", &Outer::note, Write::nonEmpty),
    field("list", &Outer::list, Write::nonEmpty), field("inner", &Outer::inner, Write::enabled),
    field("shown", &Outer::shown), custom<Outer>("secret", readSecret, writeSecret));

Outer readOuter(const char* text, std::optional<QString>* error = nullptr)
{
    Outer r;
    // Differs from the declared 7, so a port that was kept (99) can be told from one that was
    // reset.
    r.port = 99;
    const auto e = guard([&] { read(Json::parse(text), r, kOuter); });
    if (error)
        *error = e;
    // Returned after a fault too, holding the fields read before it.
    return r;
}

TEST(JsonRecord, ReadsEveryFieldByItsRuleAndWritesInTableOrder)
{
    std::optional<QString> error;
    // The keys come in another order than the table, and one of them is unknown; neither may
    // influence the output.
    const Outer r = readOuter(
        R"({"secret":"abc","shown":{"name":"x"},"inner":{"enabled":true,"name":""},"list":["a",1,"b"],
            "note":"","flag":false,"tag":"t","unknown":1})",
        &error);
    ASSERT_FALSE(error) << error->toStdString();
    EXPECT_EQ(r.tag, "t");
    EXPECT_EQ(r.port, 99);  // absent, kept
    EXPECT_FALSE(r.flag);
    EXPECT_EQ(r.list, (QStringList{"a", "b"}));  // lenient: other kinds dropped
    // The empty note and the empty inner name vanish, and the secret comes out in upper case by
    // its own writer.
    EXPECT_EQ(write(r, kOuter).dump(),
              R"({"tag":"t","port":99,"flag":false,"list":["a","b"],"inner":{"enabled":true},)"
              R"("shown":{"name":"x"},"secret":"ABC"})");
}

TEST(JsonRecord, AbsentAndNullKeys)
{
    std::optional<QString> error;
    // A null value is treated like a missing key: the tag falls back to its default instead of
    // raising a type error.
    const Outer r = readOuter(R"({"tag":null,"flag":true,"note":null,"inner":null})", &error);
    ASSERT_FALSE(error);
    EXPECT_EQ(r.tag, "default-tag");
    EXPECT_FALSE(r.note.has_value());
    EXPECT_FALSE(r.inner.has_value());

    readOuter(R"({"tag":"t"})", &error);
    ASSERT_TRUE(error);
    // A required key that is missing is reported as "found null".
    EXPECT_EQ(*error, R"(type error at "flag": expected boolean, found null)");
}

TEST(JsonRecord, FaultNamesKeyPathAndKindsOnlyAndKeepsEarlierFields)
{
    struct Case {
        const char* json;
        const char* error;
    };
    // The rejected values must not appear in the message, which is limited to the key path and the
    // two kinds.
    const Case cases[] = {
        {R"({"tag":"t","port":"443","flag":true})",
         R"(type error at "port": expected integer, found string)"},
        {R"({"tag":"t","flag":true,"inner":{"name":["hunter2"]}})",
         R"(type error at "inner.name": expected string, found array)"},
        {R"({"tag":"t","flag":true,"inner":"hunter2"})",
         R"(type error at "inner": expected object, found string)"},
        {R"({"tag":"t","flag":true,"secret":{"a":"hunter2"}})",
         R"(type error at "secret": expected string, found object)"},
    };
    for (const Case& c : cases) {
        std::optional<QString> error;
        const Outer r = readOuter(c.json, &error);
        ASSERT_TRUE(error) << c.json;
        EXPECT_EQ(*error, QString::fromUtf8(c.error)) << c.json;
        EXPECT_FALSE(error->contains("hunter2"));
        // The tag precedes each faulty field in kOuter, so it is already set when reading stops.
        EXPECT_EQ(r.tag, "t") << c.json;  // read before the fault
    }
}

TEST(JsonRecord, NestedFaultLeavesTheMemberAsItWas)
{
    Outer r;
    r.inner = Inner{true, QStringLiteral("old")};
    // In kInner "enabled" comes before "name", so false has been read when the number 3 raises the
    // fault. The old member must still hold true, so a nested record takes effect only as a whole.
    const auto error =
        guard([&] { read(Json::parse(R"({"flag":true,"inner":{"enabled":false,"name":3}})"), r, kOuter); });
    ASSERT_TRUE(error);
    ASSERT_TRUE(r.inner);
    EXPECT_EQ(r.inner->name, "old");
    EXPECT_EQ(r.inner->enabled, true);
}

}  // namespace

// ---- rules shared by the stored records

namespace {

using namespace JsonRecord;

// Non-empty defaults make it visible when a bad or missing value falls back to them.
struct Stored {
    int port = 80;
    std::optional<qint64> seconds;
    QStringList names{QStringLiteral("x")};
    QString channel = QStringLiteral("stable");
    bool on = false;
    QString owner;
    QString mode;
    QList<Inner> inners;
};

// Without its own key the mode is derived from another key of the map.
void readMode(const Json& map, const char* key, Stored& s)
{
    const Json* v = find(map, key);
    // Only the presence of "fast" counts, not its value: the test passes 1.
    s.mode = v ? text(*v, key) : (find(map, "fast") ? QStringLiteral("fast") : QStringLiteral("slow"));
}

// Appends without clearing, so the record should start with an empty list.
void readInners(const Json* v, const char* key, Stored& s)
{
    eachObject(v, key, [&](const Json& item) {
        Inner inner;
        inner.fromJson(item);
        s.inners.append(inner);
    });
}

// earlierKey is a fallback: "enabled" counts only if "on" is missing. earlierKeyWins is the
// reverse: "user" beats "owner". Output uses the current key only.
const auto kStored = table<Stored>(
    wholeNumberField<&Stored::port>("port"),
    custom<Stored>("seconds", readWholeNumber<&Stored::seconds>, writeOrNull<&Stored::seconds>),
    uniqueTextsField<&Stored::names, Absent::defaults>("names"),
    nonEmptyTextField<&Stored::channel>("channel"), earlierKey("enabled", field("on", &Stored::on)),
    earlierKeyWins("user", field("owner", &Stored::owner)),
    mapCustom<Stored>("mode", readMode, writeValue<&Stored::mode>),
    custom<Stored>("inners", readInners,
                   [](Json& out, const char* key, const Stored& s) { out[key] = recordList(s.inners); }));

TEST(JsonRecordStoredRules, ReadAndWrite)
{
    struct Case {
        const char* json;
        const char* written;  // or the fault's text
    };
    // Whole numbers are clamped to the member's range: 5000000000 becomes 2147483647 in an int.
    // Lists lose repeats and non-texts, so "a","b","a",1 leaves "a","b".
    const Case cases[] = {
        {"{}",
         R"({"port":80,"seconds":null,"names":["x"],"channel":"stable","on":false,"owner":"","mode":"slow","inners":[]})"},
        {R"({"port":5000000000,"seconds":18446744073709551615,"names":["a","b","a",1],"channel":"","enabled":true,"fast":1})",
         R"({"port":2147483647,"seconds":9223372036854775807,"names":["a","b"],"channel":"stable","on":true,"owner":"","mode":"fast","inners":[]})"},
        {R"({"port":-5000000000,"names":"a","on":false,"enabled":true,"owner":"o","user":"u","mode":"m"})",
         R"({"port":-2147483648,"seconds":null,"names":["x"],"channel":"stable","on":false,"owner":"u","mode":"m","inners":[]})"},
        {R"({"inners":[{"name":"a"},{"enabled":true}]})",
         R"({"port":80,"seconds":null,"names":["x"],"channel":"stable","on":false,"owner":"","mode":"slow","inners":[{"name":"a"},{"enabled":true}]})"},
        {R"({"port":1.5})", R"(type error at "port": expected integer, found number)"},
        {R"({"enabled":"yes"})", R"(type error at "enabled": expected boolean, found string)"},
        {R"({"user":3,"owner":"o"})", R"(type error at "user": expected string, found integer)"},
        {R"({"inners":{}})", R"(type error at "inners": expected array, found object)"},
        {R"({"inners":[{"name":"a"},"b"]})", R"(type error at "inners": expected object, found string)"},
        {R"({"inners":[{"name":[]}]})", R"(type error at "inners.name": expected string, found array)"},
    };
    for (const Case& c : cases) {
        // A new record for each row, so every missing key meets the declared defaults.
        Stored s;
        const auto error = guard([&] { read(Json::parse(c.json), s, kStored); });
        EXPECT_EQ(error ? error->toStdString() : write(s, kStored).dump(), c.written) << c.json;
    }
}

}  // namespace
