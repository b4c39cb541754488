// The protocol-part mapper behind the outbound forms: the rows of a form reach the record only through
// it, and only while the record's owner still holds the record.
#include <gtest/gtest.h>

#include "outbound_fixture.h"
#include "screens/outbound/outbound_forms.h"

namespace {

// Searches all groups, because the wanted row may be in the server card or in the protocol card.
std::shared_ptr<GroupItemTextFieldOptions> textRow(const QList<GroupItem>& groups, const QString& name)
{
    for (const GroupItem& group : groups)
        for (const GroupItemOptions& row : group.options)
            if (row.textFieldOptions && OutboundEditorFixture::keyOf(row.textFieldOptions->name) == name)
                return row.textFieldOptions;
    return nullptr;
}

}  // namespace

TEST(OutboundMapper, RowsChangeTheRecordOnlyWhileItsOwnerHoldsIt)
{
    struct Case {
        const char* record;
        const char* row;
        const char* key;
    };
    // One row of the server card and two of protocol cards, so both kinds of binding are tried.
    const Case cases[] = {
        {R"({"type":"socks","tag":"a","server":"old.example.org","server_port":1080})", "server", "server"},
        {R"({"type":"vless","tag":"b","server":"h","server_port":443,"uuid":"u-old"})", "uuid", "uuid"},
        {R"({"type":"hysteria2","tag":"c","server":"h","server_port":443,"password":"p-old"})", "password",
         "password"},
    };
    for (const Case& c : cases) {
        const Json in = Json::parse(c.record);
        SingboxOutboundOptions record;
        record.fromJson(in);
        // The owner is only a token here. The record lives on the stack, so it can still be read
        // after the owner is gone.
        auto owner = std::make_shared<int>(0);
        const QList<GroupItem> groups =
            OutboundForms::build(record, OutboundFormContext{{}, {}, std::shared_ptr<const void>(owner)});
        auto row = textRow(groups, QString::fromLatin1(c.row));
        ASSERT_NE(row, nullptr) << c.record;

        GroupCallbacks::call<QString>(row->onChanged, QStringLiteral("first"));
        EXPECT_EQ(record.toJsonOver(in)[c.key], "first") << c.record;
        // The edit must touch its own key only.
        EXPECT_EQ(record.toJsonOver(in)["tag"], in["tag"]) << c.record;

        // Drops the last reference the test holds. The rows are still there and can be called, so
        // the next call shows that they don't keep the owner alive and that a late edit is
        // ignored.
        owner.reset();
        GroupCallbacks::call<QString>(row->onChanged, QStringLiteral("after the owner let go"));
        EXPECT_EQ(record.toJsonOver(in)[c.key], "first") << c.record;
    }
}
