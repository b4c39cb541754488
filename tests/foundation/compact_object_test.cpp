#include "foundation/compact_object.h"
#include "foundation/json_utils.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// How a key is set: through the general road, or the roads the records' printers take for keys that
// print as they stand (`fresh`: the printer knows the key is not set yet).
enum class Road { general, plain, fresh };

struct Set {
    const char* key;
    const char* value;
    Road road = Road::general;
};

std::string printed(CompactObject& object)
{
    std::string text;
    object.appendTo(text);
    return text;
}

// The fast roads give the text the general road gives for the same keys, a key set again replacing
// its value in place; a key that is not plain is always printed by the general road and still found
// when set again. Each object also gives the text the ordered map's writer gives.
TEST(CompactObjectTest, FastRoadsPrintAsTheGeneralRoad)
{
    const std::vector<std::vector<Set>> cases = {
        {{"server", R"("h")", Road::fresh}, {"server_port", "1", Road::fresh}, {"tls", "{}", Road::fresh}},
        // A record merged into what another printed: its keys are looked up, the first place kept.
        {{"server", R"("a")", Road::fresh},
         {"tag", R"("t")", Road::fresh},
         {"server", R"("b")", Road::plain},
         {"uuid", R"("u")", Road::plain},
         {"tag", R"("t2")", Road::plain}},
        // Keys printed otherwise: beyond ASCII, with quotes, backslashes and control characters.
        {{"wé", "1"}, {"a\"b", "2"}, {"c\\d", "3"}, {"\t", "4"}, {"wé", "5"}, {"e", "6", Road::plain}},
        // A plain key first set through the general road, then through the plain one, and the other way.
        {{"k", "1"}, {"k", "2", Road::plain}, {"m", "3", Road::plain}, {"m", "4"}},
        // Keys whose filter bits meet: same size and end letters.
        {{"ab", "1", Road::fresh},
         {"ba", "2", Road::fresh},
         {"ab", "3", Road::plain},
         {"ba", "4", Road::plain}},
        {{"", "0"}, {"", "1", Road::plain}},
    };
    for (const std::vector<Set>& sets : cases) {
        CompactObject general;
        CompactObject fast;
        Json map = Json::object();
        for (const Set& s : sets) {
            general.value(s.key) += s.value;
            std::string& text = s.road == Road::fresh   ? fast.newPlainValue(s.key)
                                : s.road == Road::plain ? fast.plainValue(s.key)
                                                        : fast.value(std::string(s.key));
            text += s.value;
            map[s.key] = Json::parse(s.value);
        }
        const std::string expected = map.dump();
        SCOPED_TRACE(expected);
        EXPECT_EQ(printed(general), expected);
        EXPECT_EQ(printed(fast), expected);
        for (const Set& s : sets)
            EXPECT_EQ(fast.valueOf(s.key), map[s.key].dump());
        fast.erase(sets.front().key);
        map.erase(sets.front().key);
        EXPECT_EQ(printed(fast), map.dump());
    }
}

// The shape an object gives is what the two-space indented writer adds to its compact text, nested
// values counted by the shapes their printers noted; a nested value printed without one leaves the
// object without a shape.
TEST(CompactObjectTest, ShapeCountsTheIndentedText)
{
    CompactObject inner;
    inner.value("enabled") += "true";
    inner.value("alpn") += R"(["h2","http/1.1"])";
    inner.setShape(CompactObject::shapeOf(2, false));
    inner.value("utls") += "{}";
    CompactObject outer;
    outer.newPlainValue("type") += R"("vless")";
    inner.appendTo(outer.newPlainValue("tls"));
    outer.setShape(*inner.shape());
    outer.newPlainValue("list") += "[]";
    // A value set again takes the shape of its new text.
    outer.value("type") += R"(["a"])";
    outer.setShape(CompactObject::shapeOf(1, false));

    const std::optional<CompactObject::Shape> shape = outer.shape();
    ASSERT_TRUE(shape);
    const std::string compact = printed(outer);
    EXPECT_EQ(compact.size() + shape->extra, Json::parse(compact).dump(2).size());

    outer.value("type") += R"(["a"])";
    EXPECT_FALSE(outer.shape());
    CompactObject empty;
    EXPECT_EQ(empty.shape()->extra + empty.shape()->lines, 0u);
}

}  // namespace
