// The server editor as the profile list opens it: a stored server edited and saved over its stored
// map, a new server added to a local profile with its required fields, the refusals before either,
// and the shared TLS and multiplex pages with their enable switches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <nlohmann/json.hpp>

#include "core/config/singbox_config_builder.h"
#include "foundation/app_flags.h"
#include "i18n/locale_settings.h"
#include "outbound_fixture.h"
#include "screens/outbound/outbound_forms.h"
#include "settings_kit/group_item_creator.h"
#include "stores/server_manager.h"
#include "support/core_schema.h"
#include "support/screen_faults.h"
#include "support/screenshot.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/dialog_utils.h"
#include "ui/page_header.h"
#include "ui/text_field_ex.h"
#include "ui/ui_routes.h"

namespace {

// Drives the server editor through its rows, dialogs and done button, then compares the stored
// JSON map with what the input should have produced. The usual order is addProfile, startEdit,
// changes to rows found by their field key, then done() to save or back() to leave. A sub page has
// to be left with back() before done() can be pressed on the editor itself, and finished() and
// answer() are read once the editor has closed. The number helpers behind the rows are also tested
// directly, without a screen.
const char* const kVless = R"({
  "type": "vless", "tag": "VL 01", "server": "old.example.org", "server_port": 443,
  "uuid": "b831381d-6324-4d53-ad4f-8cda48b30811", "flow": "xtls-rprx-vision", "latency": "120",
  "note_of_other_program": {"kept": true},
  "tls": {"enabled": true, "server_name": "old-sni.example.org", "future_tls_key": "x",
          "utls": {"enabled": true, "fingerprint": "chrome"},
          "reality": {"enabled": true, "public_key": "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0",
                      "short_id": "0123abcd"}},
  "transport": {"type": "ws", "path": "/ws", "headers": {"Host": ["cdn.example.org"]}, "future_ws_key": 7}
})";

}  // namespace

// Adds nothing to the fixture but a suite name. GoogleTest builds a new fixture object for each
// test, while static state such as the AppFlags values is reset by the tests that read it.
class OutboundEditorTest : public OutboundEditorFixture {};

// The stored map carries keys without a row at three levels: note_of_other_program,
// tls.future_tls_key and transport.future_ws_key. The edits touch the server card and the TLS
// page, so these keys survive only if saving writes into the stored map instead of building a new
// one from the rows.
TEST_F(OutboundEditorTest, EditingAStoredServerKeepsWhatTheFormsDoNotShow)
{
    auto profile = addProfile({Json::parse(kVless)});
    // Cleared after the profile is added, so the true value checked after done() comes from the
    // edit.
    AppFlags::serverDirty = false;
    startEdit(profile, profile->servers[0]);
    ASSERT_EQ(harness.topName(), "GroupScreen:edit:vless");
    EXPECT_EQ(labels(),
              (QStringList{"tag", "type", "detour", "server", "server_port", "uuid", "flow",
                           "packet_encoding", "network", "tls", "tls_fragment", "multiplex", "transport"}))
        << "the editor's own card, the server card, then the protocol card with tls_fragment while TLS is on";
    EXPECT_EQ(shown("tag"), "VL 01");
    EXPECT_EQ(shown("type"), "vless");
    EXPECT_EQ(hint("server"), "Required");
    EXPECT_EQ(hint("server_port"), "Required");
    EXPECT_THAT(test::screenFaults(topPage()), ::testing::IsEmpty()) << "the stored values show whole";
    harness.grabBoth(QStringLiteral("group_outbound_editor"));

    type("server", "new.example.org");
    type("tag", "  VL renamed  ");
    // A blank detour counts as no detour: the saved map must lack the key rather than hold a
    // space.
    type("detour", " ");
    tap("tls");
    ASSERT_EQ(harness.topName(), "GroupScreen:tls");
    EXPECT_EQ(shown("server_name"), "old-sni.example.org");
    type("server_name", "new-sni.example.org");
    harness.grabBoth(QStringLiteral("group_outbound_tls"));
    // The reality page is opened and left without an edit. Its public_key is compared later, which
    // shows that a visit alone does not disturb the values below it.
    tap("reality");
    ASSERT_EQ(harness.topName(), "GroupScreen:reality");
    EXPECT_EQ(shown("short_id"), "0123abcd");
    // One back() for each open sub page, from reality to TLS and from TLS to the editor. The
    // editor's task is still running after both, because only closing the editor itself ends it.
    back();
    back();
    ASSERT_EQ(harness.topName(), "GroupScreen:edit:vless");
    EXPECT_FALSE(finished());
    done();
    ASSERT_TRUE(finished());
    EXPECT_TRUE(answer());
    EXPECT_TRUE(AppFlags::serverDirty);

    // Looked up after the save, so the checks hold whether the editor changed the entry in place
    // or put another one in its slot.
    const ProxyConfig& saved = *profile->servers[0];
    EXPECT_EQ(saved.tag(), "VL renamed") << "an edited tag is trimmed";
    EXPECT_EQ(saved.server(), "new.example.org");
    EXPECT_EQ(saved.server_port(), 443);
    EXPECT_EQ(saved.groupid(), "p1");
    EXPECT_EQ(saved.latency(), "120");
    const Json raw = *saved.raw();
    EXPECT_EQ(raw.at("tls").at("server_name"), "new-sni.example.org");
    EXPECT_EQ(raw.at("tls").at("future_tls_key"), "x") << "keys the model does not know stay";
    EXPECT_EQ(raw.at("note_of_other_program"), Json::parse(R"({"kept": true})"));
    EXPECT_EQ(raw.at("transport").at("future_ws_key"), 7);
    EXPECT_EQ(raw.at("tls").at("reality").at("public_key"), "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0");
    EXPECT_FALSE(raw.contains("detour"));
    EXPECT_THAT(schemaFaults(saved), ::testing::IsEmpty());

    // Opened again, the editor shows what was saved.
    startEdit(profile, profile->servers[0]);
    EXPECT_EQ(shown("server"), "new.example.org");
    EXPECT_EQ(shown("tag"), "VL renamed");
    tap("tls");
    EXPECT_EQ(shown("server_name"), "new-sni.example.org");
    back();
    // The typed address must stay in the editor's own working state. After back() the answer is
    // false and the stored server still has the address from the first save.
    type("server", "not.saved.example.org");
    back();
    ASSERT_TRUE(finished());
    EXPECT_FALSE(answer()) << "back leaves without saving";
    EXPECT_EQ(profile->servers[0]->server(), "new.example.org");
}

// Covers what happens between the tap on edit and the editor's page. In all cases the answer ends
// up false and the server's JSON is unchanged, including the one case where the editor does open
// and is then left.
TEST_F(OutboundEditorTest, EditRefusalsBeforeTheEditorOpens)
{
    // An empty url means a local profile, for which no question is expected. An empty route means
    // that no editor opens, and an empty alertPart means that no alert is looked for.
    struct Case {
        const char* what;
        const char* stored;
        const char* url;
        bool confirm;  // the answer to the remote-profile question
        const char* route;
        const char* alertPart;
    };
    // The trojan case has the text "on" where tls should be an object. The map cannot be read into
    // the model, and the alert has to name the key at fault. The direct server is valid JSON but
    // has no form, so the profile list simply stays on top.
    const Case cases[] = {
        {"a remote profile, question declined", R"({"type":"socks","tag":"S","server":"h","server_port":1})",
         "https://example.org/sub", false, "", ""},
        {"a remote profile, question accepted", R"({"type":"socks","tag":"S","server":"h","server_port":1})",
         "https://example.org/sub", true, "GroupScreen:edit:socks", ""},
        {"an unreadable stored map",
         R"({"type":"trojan","tag":"T","server":"h","server_port":1,"password":"p","tls":"on"})", "", true,
         "", "tls"},
        {"a type the editor does not know", R"({"type":"direct","tag":"D"})", "", true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty list, so servers[0] of the new profile is the only server
        // present.
        ServerManager::getConfig().items.clear();
        auto profile = addProfile({Json::parse(c.stored)}, QString::fromUtf8(c.url));
        const Json before = profile->servers[0]->toJson();
        startEdit(profile, profile->servers[0]);
        // The question comes first for a profile with a URL. Until it is answered, neither the
        // editor nor the end of the task can be expected.
        if (*c.url) {
            QDialog* question = harness.topDialog(UiRoutes::showConfirmDialog);
            ASSERT_NE(question, nullptr);
            test::click(question->findChild<QPushButton*>(c.confirm ? "okButton" : "cancelButton"));
            settle();
        }
        if (*c.alertPart) {
            EXPECT_THAT(alertText().toStdString(), ::testing::HasSubstr(c.alertPart));
            closeAlert();
        }
        EXPECT_EQ(harness.topName(),
                  *c.route ? QString::fromUtf8(c.route) : QStringLiteral("MyProfilesScreen"));
        // When the editor opened it has to be closed before finished() can hold. In the other
        // cases the task has already ended on its own.
        if (*c.route)
            back();
        ASSERT_TRUE(finished());
        EXPECT_FALSE(answer());
        EXPECT_EQ(profile->servers[0]->toJson(), before);
    }
}

// Values stay in the open editor between refusals, so each step adds one more field and moves on
// to the next missing one. This fixes the order of the checks: address, port, UUID, name, and last
// whether the tag is unique in the profile.
TEST_F(OutboundEditorTest, AddingAServerAsksForEveryRequiredFieldFirst)
{
    auto profile =
        addProfile({Json::parse(R"({"type":"socks","tag":"taken","server":"h","server_port":1})")});
    AppFlags::serverDirty = false;

    // A cancelled type dialog adds nothing.
    startAdd(profile);
    ASSERT_NE(harness.topDialog(UiRoutes::showStringPickerDialog), nullptr);
    // Rejecting the type dialog must end the whole add task with false, not leave it waiting for a
    // choice.
    harness.topDialog(UiRoutes::showStringPickerDialog)->reject();
    settle();
    ASSERT_TRUE(finished());
    EXPECT_FALSE(answer());

    startAdd(profile);
    pickType(QStringLiteral("vless"));
    ASSERT_EQ(harness.topName(), "GroupScreen:add-edit:vless");
    EXPECT_FALSE(labels().contains("detour")) << "a new server has no detour row";
    EXPECT_EQ(hint("uuid"), "Required");
    // Steps depend on those before them and cannot be reordered. Only the last one has no refusal,
    // which is how the loop ends with a closed editor.
    struct Step {
        const char* label;  // typed into before the done button, empty for none
        const char* text;
        const char* refusal;  // the alert, empty when the editor closes
    };
    // Port "0" gets the same alert as an empty port, so zero counts as not given. The tag "taken"
    // belongs to the server already in the profile and is refused; " added " differs from it and
    // closes the editor.
    const Step steps[] = {
        {"", "", "Server Address is required"},
        {"server", "127.0.0.1", "Server Port is required"},
        {"server_port", "0", "Server Port is required"},
        {"server_port", "8443", "UUID is required"},
        {"uuid", "b831381d-6324-4d53-ad4f-8cda48b30811", "Name is required"},
        {"tag", "taken", "Another server of this Profile already uses this tag, please use another one"},
        {"tag", " added ", ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.refusal);
        // The first step types nothing, so done is pressed on the untouched form.
        if (*s.label)
            type(QString::fromUtf8(s.label), QString::fromUtf8(s.text));
        done();
        // The size check after each refusal shows that no half-filled server was put into the
        // profile along the way.
        if (*s.refusal) {
            EXPECT_EQ(alertText(), s.refusal);
            closeAlert();
            EXPECT_EQ(harness.topName(), "GroupScreen:add-edit:vless") << "the editor stays open";
            EXPECT_EQ(profile->servers.size(), 1);
        }
    }
    ASSERT_TRUE(finished());
    EXPECT_TRUE(answer());
    ASSERT_EQ(profile->servers.size(), 2);
    // The new server goes to the end of the list, so its index is 1 behind the one stored server.
    // The assert on the size makes this access valid.
    const ProxyConfig& added = *profile->servers[1];
    EXPECT_EQ(added.tag(), " added ") << "a new tag is kept as typed";
    EXPECT_EQ(added.type(), "vless");
    EXPECT_EQ(added.groupid(), "p1");
    EXPECT_EQ(added.index(), 1);
    EXPECT_EQ(added.server(), "127.0.0.1");
    EXPECT_EQ(added.server_port(), 8443);
    EXPECT_TRUE(AppFlags::serverDirty);
    EXPECT_THAT(schemaFaults(added), ::testing::IsEmpty());
}

TEST_F(OutboundEditorTest, RowsShowTheNamesOfTheirFieldsInTheUsersLanguage)
{
    auto profile = addProfile({Json::parse(kVless)});
    startEdit(profile, profile->servers[0]);
    ASSERT_EQ(harness.topName(), "GroupScreen:edit:vless");
    // Reads the text the user sees from each row's label widget, whereas labels() in the other
    // tests gives the field keys. The lambda looks up the rows again on each call, so it can be
    // used after a language change.
    const auto shownNames = [&] {
        QStringList names;
        for (GroupItemRow* r : rows())
            if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")))
                names << l->fullText();
        return names;
    };
    EXPECT_EQ(shownNames().mid(0, 6),
              (QStringList{"Name", "Type", "Via Server", "Server Address", "Server Port", "UUID"}));
    // A field key among the visible names would mean that a row fell back to its key instead of a
    // translated name.
    EXPECT_THAT(shownNames(), ::testing::Not(::testing::Contains(QStringLiteral("server_port"))));

    tap("tls");
    ASSERT_EQ(harness.topName(), "GroupScreen:tls") << "a sub page keeps its key as its route";
    EXPECT_EQ(topPage()->findChild<PageHeader*>()->title(), "TLS");
    EXPECT_THAT(shownNames(), ::testing::Contains(QStringLiteral("Server Name (SNI)")));
    back();

    // In Arabic the same rows read in Arabic, and a refusal names the field in Arabic too.
    LocaleSettings::instance().setLocale(AppLocale::ar);
    // The new language reaches the rows through posted events, so the texts are polled with a
    // settle() each time. Index 4 is the port row. value(4) gives an empty string when there are
    // fewer rows, which lets the poll go on instead of failing on a bad index.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return shownNames().value(4) == QStringLiteral("منفذ الخادم");
    })) << shownNames().join(" | ").toStdString();
    EXPECT_EQ(shownNames().value(3), QStringLiteral("عنوان الخادم"));
    harness.grabBoth(QStringLiteral("group_outbound_editor_rtl"));
    // The refusal is built from the field's name and a sentence, and both parts have to be in the
    // current language.
    clear("server_port");
    done();
    EXPECT_EQ(alertText(), QStringLiteral("منفذ الخادم مطلوب"));
    closeAlert();
    // The locale is held by a shared instance and would carry over into later tests that compare
    // English texts. The wait also confirms that the open rows switch back.
    LocaleSettings::instance().setLocale(AppLocale::en);
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return shownNames().value(4) == QStringLiteral("Server Port");
    }));
}

// Whether a field is required depends on the stored server. The uuid was there, so emptying it is
// refused. The hysteria2 server has server_ports and no server_port, so an edit of another field
// goes through without one.
TEST_F(OutboundEditorTest, AnEditMayNotTakeAwayARequiredField)
{
    // Converted servers may lack a field the add check asks for; they stay editable.
    auto profile =
        addProfile({Json::parse(R"({"type":"vmess","tag":"M","server":"h","server_port":1,"uuid":"u"})"),
                    Json::parse(R"({"type":"hysteria2","tag":"H","server":"h",
                                               "server_ports":["2000:3000"],"password":"p"})")});
    startEdit(profile, profile->servers[0]);
    clear("uuid");
    done();
    EXPECT_EQ(alertText(), "UUID is required");
    closeAlert();
    type("uuid", "b831381d-6324-4d53-ad4f-8cda48b30811");
    // The tag differs from the uuid here: emptying it is no refusal, and the old name "M" stays.
    clear("tag");
    done();
    ASSERT_TRUE(finished());
    EXPECT_EQ(profile->servers[0]->tag(), "M") << "an emptied tag field keeps the tag";

    startEdit(profile, profile->servers[1]);
    type("hop_interval", "30s");
    done();
    ASSERT_TRUE(finished()) << "a port the stored server never had is not asked for";
    EXPECT_TRUE(answer());
    EXPECT_EQ(profile->servers[1]->raw()->at("hop_interval"), "30s");
}

// Shows three outcomes for a text: it is stored as a number or list, it removes the key, or it
// leaves the stored value as it was. Which one applies to unusable text depends on the row.
TEST_F(OutboundEditorTest, TextRowsReadNumbersRangesAndListsAsTyped)
{
    // The label finds the row and the key is looked up in the saved map. The expected text is
    // parsed as JSON, so "7" stands for the number 7 and not for a string.
    struct Case {
        const char* label;
        const char* text;
        bool pasted;           // set as one edit rather than typed key by key
        const char* key;       // the written key
        const char* expected;  // its JSON, "absent" for none
    };
    // Typing "0x10" into workers loses the x, and the remaining 010 is read as decimal 10. The
    // pasted list accepts hex, so "0x1F,255" gives [31,255]. A list with a gap, a letter or
    // nothing in it is ignored and leaves [9,9,9], while an emptied or far too large mtu removes
    // its key.
    const Case cases[] = {
        {"mtu", "007", false, "mtu", "7"},
        {"mtu", "-5", false, "mtu", "5"},  // the digits-only row takes no sign
        {"mtu", "", false, "mtu", "absent"},
        {"mtu", "99999999999999999999", false, "mtu", "absent"},
        {"workers", "0x10", false, "workers", "10"},  // a number row lets digits through only
        {"reserved", " 0 , 1 ,2", true, "reserved", "[0,1,2]"},
        {"reserved", "0x1F,255", true, "reserved", "[31,255]"},
        {"reserved", "1,,2", true, "reserved", "[9,9,9]"},
        {"reserved", "a", true, "reserved", "[9,9,9]"},
        {"reserved", "", true, "reserved", "[9,9,9]"},
        {"fake_packets", "", false, "fake_packets", "absent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " <- \"" + c.text + "\"");
        ServerManager::getConfig().items.clear();
        // The stored mtu, reserved and fake_packets are set on purpose: without a previous value,
        // a removed key and an ignored edit would look the same.
        auto profile = addProfile({Json::parse(R"({"type":"wireguard","tag":"W","server":"h","server_port":1,
            "private_key":"k","peer_public_key":"p","local_address":["10.0.0.2/32"],"reserved":[9,9,9],
            "fake_packets":"1-3","mtu":1400})")});
        startEdit(profile, profile->servers[0]);
        // QLineEdit sends textEdited for user input but not for setText, so the signal is sent by
        // hand to make the form see one edit. Key by key, "1,,2" would first pass through the
        // valid text "1" and the stored list might no longer be [9,9,9].
        if (c.pasted) {
            auto* field = qobject_cast<GroupItemTextField*>(row(QString::fromUtf8(c.label)))->field();
            field->setText(QString::fromUtf8(c.text));
            Q_EMIT field->textEdited(field->text());
            settle();
        } else if (*c.text) {
            type(QString::fromUtf8(c.label), QString::fromUtf8(c.text));
        } else {
            clear(QString::fromUtf8(c.label));
        }
        done();
        ASSERT_TRUE(finished());
        const Json raw = *profile->servers[0]->raw();
        // Compared as std::string, since comparing two char pointers would test addresses. In the
        // other branch a missing key reads as null and shows up as a plain mismatch.
        if (std::string(c.expected) == "absent")
            EXPECT_FALSE(raw.contains(c.key)) << raw.dump();
        else
            EXPECT_EQ(raw.value(c.key, Json()), Json::parse(c.expected));
    }
}

// Unlike the digits-only rows, a range row ignores text it cannot use and keeps the last good
// value, even when it is emptied.
TEST_F(OutboundEditorTest, RangeRowsTakeNumbersAndPairsOnly)
{
    struct Case {
        const char* text;
        const char* stored;  // after a stored "5-6"
    };
    // Accepted texts are stored just as typed, so "0x10-0x20" keeps its hex form. "100-" and "-5"
    // have nothing on one side of the dash and are ignored, as is "a-200" with its letter.
    const Case cases[] = {
        {"100", "100"},     {"100-200", "100-200"},     {"100-", "5-6"}, {"a-200", "5-6"}, {"", "5-6"},
        {"1-2-3", "1-2-3"}, {"0x10-0x20", "0x10-0x20"}, {"-5", "5-6"},
    };
    auto profile = addProfile({Json::parse(R"({"type":"trojan","tag":"T","server":"h","server_port":1,
        "password":"p","tls":{"enabled":true},"tls_fragment":{"enabled":true,"size":"5-6"}})")});
    // One profile serves all cases. Each pass saves, then opens the editor and the fragment page
    // again, so the loop body always begins on that page.
    startEdit(profile, profile->servers[0]);
    tap("tls_fragment");
    ASSERT_EQ(harness.topName(), "GroupScreen:tls_fragment");
    EXPECT_EQ(hint("size"), "100-200");
    EXPECT_EQ(hint("sleep"), "10-20");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The row is looked up anew in each pass because the page was closed and reopened since
        // the last one. The reset to "5-6" is needed because the previous case may have saved
        // something else: after "100-200", the text "100-" must leave "5-6" and not "100-200".
        auto* field = qobject_cast<GroupItemTextField*>(row("size"))->field();
        // Back to the stored value first, then the case's text as one edit.
        field->setText("5-6");
        Q_EMIT field->textEdited(field->text());
        field->setText(QString::fromUtf8(c.text));
        Q_EMIT field->textEdited(field->text());
        settle();
        back();
        done();
        ASSERT_TRUE(finished());
        EXPECT_EQ(profile->servers[0]->raw()->at("tls_fragment").at("size"), c.stored);
        startEdit(profile, profile->servers[0]);
        tap("tls_fragment");
    }
}

// The enable switch only controls whether rows can be used and must not clear them. Two rows,
// min_version and max_version, are outside its control and work with TLS off.
TEST_F(OutboundEditorTest, TlsFormGuardsItsRowsByTheSwitchAndKeepsValues)
{
    auto profile = addProfile({Json::parse(R"({"type":"trojan","tag":"T","server":"h","server_port":1,
                                               "password":"p"})")});
    startEdit(profile, profile->servers[0]);
    EXPECT_FALSE(labels().contains("tls_fragment")) << "no fragment row while TLS is off";
    tap("tls");
    ASSERT_EQ(harness.topName(), "GroupScreen:tls");
    // Used twice, once with the switch off and once with it on, so a row wrongly left out of the
    // guard, or stuck in it, fails with its own name.
    const QStringList guarded{"disable_sni",   "server_name", "insecure",         "alpn",
                              "cipher_suites", "certificate", "certificate_path", "ech",
                              "utls",          "reality",     "tls_tricks"};
    EXPECT_EQ(shown("enabled"), "off") << "a new object starts with every field unset";
    for (const QString& label : guarded)
        EXPECT_FALSE(rowEnabled(label)) << label.toStdString();
    EXPECT_TRUE(rowEnabled("min_version"));
    EXPECT_TRUE(rowEnabled("max_version"));

    flip("enabled");
    for (const QString& label : guarded)
        EXPECT_TRUE(rowEnabled(label)) << label.toStdString();
    type("server_name", "sni.example.org");
    QString marked;
    EXPECT_EQ(offered("min_version", &marked), (QStringList{"", "1.0", "1.1", "1.2", "1.3"}));
    ASSERT_TRUE(choose("min_version", "1.2"));
    EXPECT_EQ(shown("min_version"), "1.2");
    tap("alpn");
    ASSERT_EQ(harness.topName(), "ListAddScreen:alpn");
    addEntries({"h2", "http/1.1"});
    back();
    // Switched off and on again after the values were entered. It has to end up on, since the
    // tls_fragment row checked below appears only with TLS enabled.
    flip("enabled");
    EXPECT_FALSE(rowEnabled("server_name"));
    EXPECT_EQ(shown("server_name"), "sni.example.org") << "switching off keeps the values";
    flip("enabled");
    back();
    EXPECT_TRUE(labels().contains("tls_fragment")) << "shown on the way back once TLS is on";
    done();
    ASSERT_TRUE(finished());
    // Copied out of the saved map, so it is not affected by the second edit below.
    const Json tls = profile->servers[0]->raw()->at("tls");
    EXPECT_EQ(tls.at("server_name"), "sni.example.org");
    EXPECT_EQ(tls.at("alpn"), Json::parse(R"(["h2","http/1.1"])"));
    EXPECT_EQ(tls.at("min_version"), "1.2");

    // The empty version choice stores the empty text, which the written map leaves out.
    startEdit(profile, profile->servers[0]);
    tap("tls");
    ASSERT_TRUE(choose("min_version", ""));
    back();
    done();
    ASSERT_TRUE(finished());
    EXPECT_FALSE(profile->servers[0]->raw()->at("tls").contains("min_version"));
    EXPECT_THAT(schemaFaults(*profile->servers[0]), ::testing::IsEmpty());
}

// No text is edited: opening the certificate list and leaving it is enough to rewrite the line
// ends. CRLF and a lone CR become LF, and a run of three line feeds shrinks to two. So
// "one\rtwo\n\n\nthree" turns into one, two, a blank line and three, while the single blank line
// between AAA and BBB stays.
TEST_F(OutboundEditorTest, CertificatesGetPlainLineFeedsWhenTheirEditorCloses)
{
    auto profile = addProfile({Json::parse(R"({"type":"trojan","tag":"T","server":"h","server_port":1,
        "password":"p","tls":{"enabled":true,
        "certificate":["-----BEGIN\r\nAAA\r\n\r\nBBB\r\n-----END","one\rtwo\n\n\nthree"]}})")});
    startEdit(profile, profile->servers[0]);
    tap("tls");
    tap("certificate");
    ASSERT_EQ(harness.topName(), "ListAddScreen:certificate");
    // Three steps are needed: leave the list, leave the TLS page, then save the editor. The
    // cleaned text reaches the stored map only with the last.
    back();
    back();
    done();
    ASSERT_TRUE(finished());
    EXPECT_EQ(profile->servers[0]->raw()->at("tls").at("certificate"),
              Json::parse(R"(["-----BEGIN\nAAA\n\nBBB\n-----END","one\ntwo\n\nthree"])"));
}

// Looking into a sub page must not change the server. The first half opens multiplex and transport
// without setting anything and expects neither key in the saved map; the second half switches
// multiplex on and expects exactly the fields that were set.
TEST_F(OutboundEditorTest, SubFormsAreCreatedUnsetAndStayOutUntilSwitchedOn)
{
    auto profile = addProfile({Json::parse(R"({"type":"vless","tag":"V","server":"h","server_port":1,
                                               "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811"})")});
    startEdit(profile, profile->servers[0]);
    tap("multiplex");
    ASSERT_EQ(harness.topName(), "GroupScreen:multiplex");
    EXPECT_EQ(labels(), (QStringList{"enabled", "protocol", "max_connections", "min_streams", "max_streams",
                                     "padding"}));
    EXPECT_EQ(shown("enabled"), "off");
    for (const char* label : {"protocol", "max_connections", "min_streams", "max_streams", "padding"})
        EXPECT_FALSE(rowEnabled(label)) << label;
    back();
    tap("transport");
    ASSERT_EQ(harness.topName(), "GroupScreen:transport");
    EXPECT_EQ(labels(), QStringList{"type"}) << "a new transport shows its type alone";
    back();
    done();
    ASSERT_TRUE(finished());
    EXPECT_FALSE(profile->servers[0]->raw()->contains("multiplex"))
        << "an object never switched on stays out";
    EXPECT_FALSE(profile->servers[0]->raw()->contains("transport"));

    startEdit(profile, profile->servers[0]);
    tap("multiplex");
    flip("enabled");
    for (const char* label : {"protocol", "max_connections", "min_streams", "max_streams", "padding"})
        EXPECT_TRUE(rowEnabled(label)) << label;
    ASSERT_TRUE(choose("protocol", "smux"));
    EXPECT_EQ(shown("protocol"), "smux");
    // Typed and then cleared, so max_streams has to vanish from the map rather than stay as 0 or
    // an empty text. min_streams is never touched and must be missing as well.
    type("max_streams", "8");
    clear("max_streams");
    type("max_connections", "4");
    flip("padding");
    harness.grabBoth(QStringLiteral("group_outbound_multiplex"));
    back();
    done();
    ASSERT_TRUE(finished());
    EXPECT_EQ(profile->servers[0]->raw()->at("multiplex"),
              Json::parse(R"({"enabled":true,"protocol":"smux","max_connections":4,"padding":true})"));
    EXPECT_THAT(schemaFaults(*profile->servers[0]), ::testing::IsEmpty());
}

// Needs no editor, so it is a plain TEST without the fixture.
TEST(OutboundNumbers, IntegerTexts)
{
    struct Case {
        const char* text;
        std::optional<qint64> value;
    };
    // Leading zeros do not mean octal, outer spaces and a sign are allowed, and hex works with
    // either case of the x. The largest 64-bit value is read, but one more gives no value instead
    // of wrapping round. The smallest comes from numeric_limits because C++ reads its digits as a
    // positive literal first, which does not fit. A digit from another script is refused.
    const Case cases[] = {
        {"007", 7},
        {" +12 ", 12},
        {"-3", -3},
        {"0x1f", 31},
        {"-0X10", -16},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"1 2", std::nullopt},
        {"1.5", std::nullopt},
        {"٣", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutboundNumbers::parseInteger(QString::fromUtf8(c.text)), c.value) << c.text;
    // parseNumber goes further than parseInteger: twenty nines do not fit 64 bits and come back as
    // a double, whose nearest value is 1e20. A number that fits stays an integer, so 12 is not
    // turned into 12.0.
    EXPECT_EQ(OutboundNumbers::parseNumber(QStringLiteral("99999999999999999999")), JsonNumber(1e20));
    EXPECT_EQ(OutboundNumbers::parseNumber(QStringLiteral("12")), JsonNumber(qint64(12)));
    EXPECT_EQ(OutboundNumbers::parseNumber(QString()), std::nullopt);
    // The CRLF pairs become "\n\n" and stay as one blank line; the three line feeds after b are
    // cut to two.
    EXPECT_EQ(OutboundNumbers::normaliseLineEnds(QStringLiteral("a\r\n\r\nb\n\n\nc")), "a\n\nb\n\nc");
}

// Walks through the nested pages the earlier tests leave out. Each is entered from its parent row
// and left with back(), and everything is saved by one done() at the end.
TEST_F(OutboundEditorTest, TheOtherSharedNestedForms)
{
    auto profile = addProfile({Json::parse(R"({"type":"tuic","tag":"T","server":"h","server_port":1,
        "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","password":"p",
        "tls":{"enabled":true,"tls_tricks":{"padding_mode":"hash","padding_size":"5-9"}}})")});
    startEdit(profile, profile->servers[0]);
    tap("tls");
    tap("tls_tricks");
    ASSERT_EQ(harness.topName(), "GroupScreen:tls_tricks");
    EXPECT_EQ(labels(), (QStringList{"mixedcase_sni", "padding_mode", "padding_size"}));
    EXPECT_EQ(shown("padding_mode"), "off") << "a mode other than random shows off";
    EXPECT_FALSE(rowEnabled("padding_size"));
    EXPECT_EQ(shown("padding_size"), "5-9") << "kept while disabled";
    // The switch stands for a text value: turning it on replaces the stored "hash" with "random",
    // which the saved map confirms below.
    flip("padding_mode");
    EXPECT_TRUE(rowEnabled("padding_size"));
    EXPECT_EQ(hint("padding_size"), "1-1500");
    type("padding_size", "100-200");
    back();

    tap("ech");
    EXPECT_EQ(labels(), (QStringList{"enabled", "config", "config_path", "query_server_name",
                                     "pq_signature_schemes_enabled(Deprecated)",
                                     "dynamic_record_sizing_disabled(Deprecated)"}));
    back();
    tap("utls");
    flip("enabled");
    // The 16 choices include the empty one, which leaves 15 named fingerprints.
    const QStringList fingerprints = offered("fingerprint");
    EXPECT_EQ(fingerprints.size(), 16);
    EXPECT_EQ(fingerprints.value(0), "") << "the empty choice first";
    ASSERT_TRUE(choose("fingerprint", "firefox"));
    back();
    back();

    // The relay reuses the server card, so server and server_port exist here under the same keys
    // as on the editor. They must be written inside turn_relay and not over the main server's
    // address.
    tap("turn_relay");
    ASSERT_EQ(harness.topName(), "GroupScreen:turn_relay");
    EXPECT_EQ(labels(), (QStringList{"server", "server_port", "username", "password", "realm"}));
    EXPECT_EQ(hint("server"), "Required");
    EXPECT_EQ(topPage()->pageView()->cards().size(), 2) << "the relay's server card, then its own";
    EXPECT_EQ(qobject_cast<GroupItemTextField*>(row("password"))->field()->echoMode(), QLineEdit::Password);
    type("server", "turn.example.org");
    type("server_port", "3478");
    type("username", "u");
    back();
    done();
    ASSERT_TRUE(finished());
    const Json raw = *profile->servers[0]->raw();
    EXPECT_EQ(raw.at("tls").at("tls_tricks").at("padding_mode"), "random");
    EXPECT_EQ(raw.at("tls").at("tls_tricks").at("padding_size"), "100-200");
    EXPECT_EQ(raw.at("tls").at("utls").at("fingerprint"), "firefox");
    EXPECT_EQ(raw.at("turn_relay").at("server"), "turn.example.org");
    EXPECT_EQ(raw.at("turn_relay").at("server_port"), 3478);

    // UDP over TCP: created with its switch unset, the version guarded by it.
    ServerManager::getConfig().items.clear();
    profile = addProfile({Json::parse(R"({"type":"shadowsocks","tag":"S","server":"h","server_port":1,
                                          "method":"aes-128-gcm","password":"p"})")});
    startEdit(profile, profile->servers[0]);
    tap("udp_over_tcp");
    ASSERT_EQ(harness.topName(), "GroupScreen:udp_over_tcp");
    EXPECT_EQ(shown("enabled"), "off");
    EXPECT_FALSE(rowEnabled("version"));
    flip("enabled");
    // Typed and cleared again: the saved object must hold the switch alone, without a version key.
    type("version", "2");
    clear("version");
    back();
    done();
    ASSERT_TRUE(finished());
    EXPECT_EQ(profile->servers[0]->raw()->at("udp_over_tcp"), Json::parse(R"({"enabled":true})"))
        << "an emptied version is unset";
}

// Values the core cannot take are refused at done with a text naming the field, and the stored server
// stays as it was.
TEST_F(OutboundEditorTest, ValuesTheCoreCannotTakeAreRefusedNamingTheField)
{
    // The two port cases differ in their alert: 70000 is above the highest port, 65535, and is an
    // invalid number, while 0 is treated as missing. hop_interval appears in its alert under its
    // key. The empty text in the last case clears the stored uuid.
    const struct {
        const char* stored;
        const char* label;
        const char* text;  // typed; empty clears the row
        const char* alert;
    } cases[] = {
        {R"({"type":"socks","tag":"S","server":"h","server_port":1080})", "server_port", "70000",
         "Server Port: invalid number"},
        {R"({"type":"socks","tag":"S","server":"h","server_port":1080})", "server_port", "0",
         "Server Port is required"},
        {R"({"type":"hysteria2","tag":"H","server":"h","server_port":443,"password":"p"})", "hop_interval",
         "-5s", "hop_interval: invalid number"},
        {R"({"type":"vmess","tag":"M","server":"h","server_port":1,"uuid":"u"})", "uuid", "",
         "UUID is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " <- \"" + c.text + "\"");
        ServerManager::getConfig().items.clear();
        auto profile = addProfile({Json::parse(c.stored)});
        // A copy of the map, taken before the editor opens, so later changes to the server cannot
        // reach it.
        const Json before = *profile->servers[0]->raw();
        startEdit(profile, profile->servers[0]);
        if (*c.text)
            type(QString::fromUtf8(c.label), QString::fromUtf8(c.text));
        else
            clear(QString::fromUtf8(c.label));
        done();
        EXPECT_EQ(alertText(), QString::fromUtf8(c.alert));
        closeAlert();
        EXPECT_FALSE(finished()) << "the editor stays open";
        // The refusal leaves the editor open, so back() is needed to end the task before the
        // stored map is compared.
        back();
        ASSERT_TRUE(finished());
        // Comparing the dumped text is stricter than comparing values: the library treats 1 and
        // 1.0 as equal numbers, but their texts differ.
        EXPECT_EQ(profile->servers[0]->raw()->dump(), before.dump()) << "nothing is stored";
    }
}

// An edit of one field writes that field only: every other value stays in the form it was stored in,
// and no default the model holds is added, down to the profile store on disk.
TEST_F(OutboundEditorTest, AnEditChangesOnlyTheEditedFieldOnDisk)
{
    // Chosen for values a rewrite would be likely to alter: Host is a single string here and not a
    // list, and security and network are spelled out.
    const Json stored =
        Json::parse(R"({"type":"vmess","tag":"VM","server":"old.example.org","server_port":443,
        "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"auto","network":"tcp",
        "transport":{"type":"ws","path":"/ray","headers":{"Host":"cdn.example.org"}}})");
    auto profile = addProfile({stored});
    // The store file as the store writes the server, before and after the edit.
    const auto storedServer = [this]() {
        test::run(ServerManager::saveServerConfig());
        QFile file(path() + QStringLiteral("/zelvin_subscribe.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const Json store = Json::parse(file.readAll().toStdString(), nullptr, false);
        for (const Json& group : store.value("items", Json::array()))
            for (const Json& server : group.value("servers", Json::array()))
                if (server.value("tag", "") == "VM")
                    return server;
        return Json();
    };
    // Taken through the same save and read as the later state, so whatever form the store writes
    // is on both sides and only the edit can make a difference.
    const Json before = storedServer();
    ASSERT_EQ(before.at("transport").at("headers").at("Host"), "cdn.example.org");

    startEdit(profile, profile->servers[0]);
    type("server", "new.example.org");
    done();
    ASSERT_TRUE(finished());
    ASSERT_TRUE(answer());
    // Built from the earlier file contents with one key replaced, so an added default, a dropped
    // key or a changed number format anywhere in the server fails the comparison.
    Json expected = before;
    expected["server"] = "new.example.org";
    EXPECT_EQ(storedServer().dump(), expected.dump());
}
