/*
 * Drives the server editor as a user would and reads back what its pages show. A start call
 * launches the editor's coroutine and keeps its result in a shared Outcome, which finished() and
 * answer() read. The acting helpers find a row on the current page by its configuration key, send
 * events to its widgets and then settle, so that the next lookup meets the updated page. Rows are
 * looked up afresh on each call, because an edit or a page change may replace them. A sheet,
 * dialog or subpage that a step opens has to be closed before rows of the page below are used
 * again.
 */
#include "outbound_fixture.h"

#include <QDialog>
#include <QLabel>

#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <nlohmann/json.hpp>
#include "i18n/locale_settings.h"
#include "i18n/text_table.h"
#include "i18n/translations.h"

#include "core/config/singbox_config_builder.h"
#include "foundation/app_flags.h"
#include "screens/profiles/server_editor.h"
#include "settings_kit/group_item_creator.h"
#include "stores/server_manager.h"
#include "support/core_schema.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/dropdown_button_ex.h"
#include "ui/page_header.h"
#include "ui/text_field_ex.h"
#include "ui/ui_routes.h"

namespace {

// Both parameters are taken by value, so the coroutine frame keeps the outcome alive even after a
// later start call has replaced outcome_.
QCoro::Task<void> keepAnswer(QCoro::Task<bool> task, std::shared_ptr<OutboundEditorFixture::Outcome> into)
{
    into->answer = co_await std::move(task);
    // Set after the answer, so whoever sees done as true also reads the final answer.
    into->done = true;
}

// Gives null both when no sheet is open and when the sheet has no tile with this key, so callers
// handle the two alike.
QPushButton* tileOf(Navigator* navigator, const QString& key)
{
    QWidget* overlay = test::sheetOverlay(navigator);
    if (!overlay)
        return nullptr;
    for (auto* button : overlay->findChildren<QPushButton*>(QStringLiteral("choiceTile")))
        if (button->property("choiceKey").toString() == key)
            return button;
    return nullptr;
}

}  // namespace

// The base goes first, so the temporary profile directory is in place before the first screen
// opens.
void OutboundEditorFixture::SetUp()
{
    TempProfileDir::SetUp();
    list = new test::BlankScreen;
    navigator = harness.open(list, QStringLiteral("MyProfilesScreen"), {420, 760});
}

// Undoes SetUp in reverse: the screens close while the flags and the profile directory they may
// use are still there.
void OutboundEditorFixture::TearDown()
{
    harness.close();
    AppFlags::reset();
    TempProfileDir::TearDown();
}

// Puts the profile into the global store and returns the same shared object, so a test can look at
// its servers after a save. The group id is fixed, so a second call within one test would add a
// second "p1".
ServerConfigGroupItemPtr OutboundEditorFixture::addProfile(const QList<Json>& servers, const QString& url,
                                                           bool enabled)
{
    auto profile = std::make_shared<ServerConfigGroupItem>();
    profile->groupid = QStringLiteral("p1");
    profile->remark = QStringLiteral("one");
    profile->urlOrPath = url;
    profile->enable = enabled;
    for (const Json& map : servers) {
        auto server = std::make_shared<ProxyConfig>();
        Json stored = map;
        // Overwrites a group id given in the map, so each server belongs to this profile.
        stored["groupid"] = "p1";
        server->fromJson(stored);
        // Taken before the append, so the index equals the position: 0 for the first server, 1 for
        // the second.
        server->setIndex(profile->servers.size());
        profile->servers.append(server);
    }
    ServerManager::getConfig().items.append(profile);
    return profile;
}

// A new Outcome for each start keeps finished() from reporting an earlier call. The task that
// keepAnswer returns is dropped on purpose: a QCoro task starts at once and runs on without its
// handle.
void OutboundEditorFixture::startEdit(ServerConfigGroupItemPtr profile, ProxyConfigPtr server)
{
    outcome_ = std::make_shared<Outcome>();
    keepAnswer(ServerEditor::editServer(list, std::move(profile), std::move(server)), outcome_);
    settle();
}

void OutboundEditorFixture::startAdd(ServerConfigGroupItemPtr profile)
{
    outcome_ = std::make_shared<Outcome>();
    keepAnswer(ServerEditor::addServer(list, std::move(profile)), outcome_);
    settle();
}

// Needs the type dialog of startAdd on top. As in the other helpers, a failed ASSERT leaves only
// this function and the calling test goes on, so tests check topName() afterwards.
void OutboundEditorFixture::pickType(const QString& type)
{
    QDialog* dialog = harness.topDialog(UiRoutes::showStringPickerDialog);
    ASSERT_NE(dialog, nullptr) << "no type dialog";
    auto* dropdown = dialog->findChild<DropdownButtonEx*>(QStringLiteral("dropdown"));
    ASSERT_NE(dropdown, nullptr);
    const int index = dropdown->findText(type);
    ASSERT_GE(index, 0) << type.toStdString();
    dropdown->setCurrentIndex(index);
    // Qt combo boxes emit activated for a user's choice, not for setCurrentIndex, so the signal is
    // sent by hand.
    Q_EMIT dropdown->activated(index);
    test::click(dialog->findChild<QPushButton*>(QStringLiteral("okButton")));
    settle();
}

// Null while another kind of page, such as a list editor, is current; rows() is then empty.
GroupScreen* OutboundEditorFixture::topPage() const
{
    return qobject_cast<GroupScreen*>(navigator->currentPage());
}

// Joins the cards from top to bottom, so the position in the list tells which card a row is in.
QList<GroupItemRow*> OutboundEditorFixture::rows() const
{
    QList<GroupItemRow*> all;
    if (GroupScreen* page = topPage())
        for (GroupCard* card : page->pageView()->cards())
            all.append(card->rows());
    return all;
}

// Searches the catalog backwards, from shown text to key: the text stored under
// "OutboundField.server_port" gives "server_port". If two keys share a text the first in catalog
// order wins, and a text without a key comes back as it is.
QString OutboundEditorFixture::keyOf(const QString& name)
{
    // The editor names rows in the user's language; the cases speak of them by their keys.
    const auto texts = LocaleSettings::instance().translations();
    const QString prefix = QStringLiteral("OutboundField.");
    for (int key = 0; key < TextCatalog::keyCount; ++key) {
        const QString path = QString::fromUtf8(TextCatalog::keys[key].path);
        if (!path.startsWith(prefix))
            continue;
        const TextValue v = (*texts)[path];
        // Catalog values can be of other kinds than plain strings; get_if passes over those.
        if (const QString* shown = std::get_if<QString>(&v); shown && *shown == name)
            return path.mid(prefix.size());
    }
    return name;
}

QStringList OutboundEditorFixture::labels() const
{
    QStringList out;
    for (GroupItemRow* r : rows())
        if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")))
            out << keyOf(l->fullText());
    return out;
}

// Finds the first row with this key. Even a mere read through shown() or hint() may scroll the
// page, since both come through here.
GroupItemRow* OutboundEditorFixture::row(const QString& label) const
{
    for (GroupItemRow* r : rows()) {
        auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label"));
        if (!l || keyOf(l->fullText()) != label)
            continue;
        // Scrolled into view, so a click lands on the row as it would under the user's hand.
        if (auto* scroll = topPage()->findChild<QScrollArea*>(QStringLiteral("groupScroll"))) {
            scroll->ensureWidgetVisible(r, 0, 0);
            test::drainPostedEvents();
        }
        return r;
    }
    return nullptr;
}

// Tries the text field first, then the switch, then the value label. A missing row gives "<no
// row>", so it can't be mistaken for a row that is empty.
QString OutboundEditorFixture::shown(const QString& label) const
{
    GroupItemRow* r = row(label);
    if (!r)
        return QStringLiteral("<no row>");
    if (auto* field = qobject_cast<GroupItemTextField*>(r))
        return field->field()->text();
    if (auto* toggle = r->findChild<GroupSwitchButton*>())
        return toggle->isOn() ? QStringLiteral("on") : QStringLiteral("off");
    if (auto* value = r->findChild<GroupItemLabel*>(QStringLiteral("value")))
        return value->fullText();
    return {};
}

// The cast of a null row is null too, so a missing row and a row without a field give the same
// marker.
QString OutboundEditorFixture::hint(const QString& label) const
{
    auto* field = qobject_cast<GroupItemTextField*>(row(label));
    return field ? field->field()->placeholderText() : QStringLiteral("<no field>");
}

// A text field has to be enabled and writable to count; a missing row counts as disabled.
bool OutboundEditorFixture::rowEnabled(const QString& label) const
{
    GroupItemRow* r = row(label);
    if (!r)
        return false;
    if (auto* field = qobject_cast<GroupItemTextField*>(r))
        return field->field()->isEnabled() && !field->field()->isReadOnly();
    if (auto* toggle = r->findChild<GroupSwitchButton*>())
        return toggle->isEnabled();
    // A push or choice row reacts when it has its callback: tapping it opens something.
    return r->focusPolicy() != Qt::NoFocus;
}

// Replaces the old text instead of adding to it, and removes that text with a key press, so the
// field gets it as a user's edit.
void OutboundEditorFixture::type(const QString& label, const QString& text)
{
    auto* field = qobject_cast<GroupItemTextField*>(row(label));
    ASSERT_NE(field, nullptr) << label.toStdString();
    field->field()->setFocus();
    field->field()->selectAll();
    if (!field->field()->text().isEmpty())
        test::pressKey(field->field(), Qt::Key_Backspace);
    test::typeText(field->field(), text);
    settle();
}

// Sends Backspace even to an empty field, where type() leaves it out.
void OutboundEditorFixture::clear(const QString& label)
{
    auto* field = qobject_cast<GroupItemTextField*>(row(label));
    ASSERT_NE(field, nullptr) << label.toStdString();
    field->field()->setFocus();
    field->field()->selectAll();
    test::pressKey(field->field(), Qt::Key_Backspace);
    settle();
}

// Inverts the switch and doesn't set a given state, so a second flip undoes the first.
void OutboundEditorFixture::flip(const QString& label)
{
    GroupItemRow* r = row(label);
    ASSERT_NE(r, nullptr) << label.toStdString();
    auto* toggle = r->findChild<GroupSwitchButton*>();
    ASSERT_NE(toggle, nullptr) << label.toStdString();
    test::click(toggle);
    settle();
}

void OutboundEditorFixture::tap(const QString& label)
{
    GroupItemRow* r = row(label);
    ASSERT_NE(r, nullptr) << label.toStdString();
    // Clicks near the left edge at half height, for a row 48 high at (10, 24), away from controls
    // at the right.
    test::click(r, QPoint(10, r->height() / 2));
    settle();
}

// The sheet has to come to rest first, so the click meets the tile where it stays.
bool OutboundEditorFixture::choose(const QString& label, const QString& key)
{
    tap(label);
    if (!test::waitUntil([&] { return test::sheetAtRest(navigator); }))
        return false;
    QPushButton* tile = tileOf(navigator, key);
    if (!tile) {
        // Closes the sheet, so the page is on top again for the next step.
        navigator->back();
        settle();
        return false;
    }
    test::click(tile);
    settle();
    return true;
}

// Writes to `marked` only when a tile has the chosen look, so a value set beforehand survives when
// none has.
QStringList OutboundEditorFixture::offered(const QString& label, QString* marked)
{
    tap(label);
    QStringList keys;
    if (!test::waitUntil([&] { return test::sheetAtRest(navigator); }))
        return keys;
    for (auto* button :
         test::sheetOverlay(navigator)->findChildren<QPushButton*>(QStringLiteral("choiceTile"))) {
        keys << button->property("choiceKey").toString();
        if (marked && button->property("look").toString() == QLatin1String("chosenChoice"))
            *marked = keys.last();
    }
    navigator->back();
    settle();
    return keys;
}

void OutboundEditorFixture::addEntries(const QStringList& entries)
{
    for (const QString& entry : entries) {
        auto* add = harness.inTop<QToolButton>(QStringLiteral("addButton"));
        ASSERT_NE(add, nullptr) << "no list editor on top";
        test::click(add);
        settle();
        QDialog* dialog = harness.topDialog();
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("textField"));
        ASSERT_NE(field, nullptr);
        // Pasted, as multi-line entries (certificates) are.
        field->setText(entry);
        // QLineEdit emits textEdited for user input but not for setText, so listeners to user
        // edits need it sent.
        Q_EMIT field->textEdited(entry);
        test::click(dialog->findChild<QPushButton*>(QStringLiteral("okButton")));
        settle();
    }
}

void OutboundEditorFixture::back()
{
    auto* header = harness.inTop<PageHeader>(QStringLiteral("pageHeader"));
    ASSERT_NE(header, nullptr);
    test::click(header->backButton());
    settle();
}

// Doesn't check that the editor closed: a refused save leaves it open under an alert, which the
// test reads with alertText().
void OutboundEditorFixture::done()
{
    auto* button = harness.inTop<QToolButton>(QStringLiteral("doneButton"));
    ASSERT_NE(button, nullptr);
    test::click(button);
    settle();
}

QString OutboundEditorFixture::alertText() const
{
    QDialog* d = harness.topDialog(UiRoutes::showAlertDialog);
    auto* message = d ? d->findChild<QLabel*>(QStringLiteral("messageLabel")) : nullptr;
    return message ? message->text() : QString();
}

// Does no harm when no alert is open, and then only settles.
void OutboundEditorFixture::closeAlert()
{
    if (QDialog* d = harness.topDialog(UiRoutes::showAlertDialog))
        d->accept();
    settle();
}

void OutboundEditorFixture::settle()
{
    test::drainPostedEvents();
}

// Builds from a copy and wraps the result as the only outbound of a config, because the check
// takes a whole config.
std::vector<std::string> OutboundEditorFixture::schemaFaults(const ProxyConfig& server)
{
    ProxyConfig copy = server;
    Json outbound = SingboxConfigBuilder::buildOutbound(copy).value_or(Json());
    outbound.erase("note_of_other_program");
    // The contains test matters: operator[] on an absent key would insert a null "tls", which the
    // schema check would then see.
    if (outbound.contains("tls") && outbound["tls"].is_object())
        outbound["tls"].erase("future_tls_key");
    if (outbound.contains("transport") && outbound["transport"].is_object())
        outbound["transport"].erase("future_ws_key");
    Json config = Json::parse(R"({"outbounds": []})");
    config["outbounds"].push_back(outbound);
    return test::validateCoreConfig(config);
}
