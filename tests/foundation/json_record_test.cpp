#include "foundation/json_record.h"

#include <gtest/gtest.h>

namespace {

using namespace JsonRecord;

struct Inner {
    std::optional<bool> enabled;
    std::optional<QString> name;
    void fromJson(const Json& map);
    Json toJson() const;
};

const auto kInner = table<Inner>(field("enabled", &Inner::enabled), field("name", &Inner::name, Write::nonEmpty));

void Inner::fromJson(const Json& map)
{
    read(map, *this, kInner);
}

Json Inner::toJson() const
{
    return write(*this, kInner);
}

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

void readSecret(const Json* v, const char* key, Outer& r)
{
    r.secret = v ? text(*v, key) : QString();
}

void writeSecret(Json& out, const char* key, const Outer& r)
{
    if (!r.secret.isEmpty())
        out[key] = fromText(r.secret.toUpper());
}

const auto kOuter = table<Outer>(field("tag", &Outer::tag, Write::set, Absent::defaults),
                                 field("port", &Outer::port, Write::set, Absent::keep),
                                 field("flag", &Outer::flag, Write::set, Absent::fail),
                                 field("note", &Outer::note, Write::nonEmpty),
                                 field("list", &Outer::list, Write::nonEmpty),
                                 field("inner", &Outer::inner, Write::enabled),
                                 field("shown", &Outer::shown),
                                 custom<Outer>("secret", readSecret, writeSecret));

Outer readOuter(const char* text, std::optional<QString>* error = nullptr)
{
    Outer r;
    r.port = 99;
    const auto e = guard([&] { read(Json::parse(text), r, kOuter); });
    if (error)
        *error = e;
    return r;
}

TEST(JsonRecord, ReadsEveryFieldByItsRuleAndWritesInTableOrder)
{
    std::optional<QString> error;
    const Outer r = readOuter(
        R"({"secret":"abc","shown":{"name":"x"},"inner":{"enabled":true,"name":""},"list":["a",1,"b"],
            "note":"","flag":false,"tag":"t","unknown":1})",
        &error);
    ASSERT_FALSE(error) << error->toStdString();
    EXPECT_EQ(r.tag, "t");
    EXPECT_EQ(r.port, 99);  // absent, kept
    EXPECT_FALSE(r.flag);
    EXPECT_EQ(r.list, (QStringList{"a", "b"}));  // lenient: other kinds dropped
    EXPECT_EQ(write(r, kOuter).dump(),
              R"({"tag":"t","port":99,"flag":false,"list":["a","b"],"inner":{"enabled":true},)"
              R"("shown":{"name":"x"},"secret":"ABC"})");
}

TEST(JsonRecord, AbsentAndNullKeys)
{
    std::optional<QString> error;
    const Outer r = readOuter(R"({"tag":null,"flag":true,"note":null,"inner":null})", &error);
    ASSERT_FALSE(error);
    EXPECT_EQ(r.tag, "default-tag");
    EXPECT_FALSE(r.note.has_value());
    EXPECT_FALSE(r.inner.has_value());

    readOuter(R"({"tag":"t"})", &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, R"(type error at "flag": expected boolean, found null)");
}

TEST(JsonRecord, FaultNamesKeyPathAndKindsOnlyAndKeepsEarlierFields)
{
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"({"tag":"t","port":"443","flag":true})", R"(type error at "port": expected integer, found string)"},
        {R"({"tag":"t","flag":true,"inner":{"name":["hunter2"]}})",
         R"(type error at "inner.name": expected string, found array)"},
        {R"({"tag":"t","flag":true,"inner":"hunter2"})", R"(type error at "inner": expected object, found string)"},
        {R"({"tag":"t","flag":true,"secret":{"a":"hunter2"}})",
         R"(type error at "secret": expected string, found object)"},
    };
    for (const Case& c : cases) {
        std::optional<QString> error;
        const Outer r = readOuter(c.json, &error);
        ASSERT_TRUE(error) << c.json;
        EXPECT_EQ(*error, QString::fromUtf8(c.error)) << c.json;
        EXPECT_FALSE(error->contains("hunter2"));
        EXPECT_EQ(r.tag, "t") << c.json;  // read before the fault
    }
}

TEST(JsonRecord, NestedFaultLeavesTheMemberAsItWas)
{
    Outer r;
    r.inner = Inner{true, QStringLiteral("old")};
    const auto error = guard([&] { read(Json::parse(R"({"flag":true,"inner":{"enabled":false,"name":3}})"), r, kOuter); });
    ASSERT_TRUE(error);
    ASSERT_TRUE(r.inner);
    EXPECT_EQ(r.inner->name, "old");
    EXPECT_EQ(r.inner->enabled, true);
}

}  // namespace
