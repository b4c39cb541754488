/*
 * Runs the dialogs and the form in which one outbound of a profile is edited or created. Both
 * public calls fill an EditSession with a working copy of the outbound, load the protocol forms on
 * it and hand it to openEditor, whose screen gets its rows from editorGroups. The tag and detour
 * rows write what is typed into the working copy at once; the protocol forms hand over theirs when
 * save calls the mapper. Only save, run by the done button, touches the profile and the stored
 * server, and only after its checks pass.
 */
#include "screens/profiles/server_editor.h"

#include <QApplication>
#include <nlohmann/json.hpp>

#include "foundation/app_flags.h"
#include "foundation/log.h"
#include "i18n/translations.h"
#include "screens/outbound/outbound_forms.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/setting_rows.h"
#include "ui/dialog_utils.h"

namespace {

// One editor run: the outbound being edited, the map it was read from, and what the save step needs.
struct EditSession {
    // Decides how the tag is cleaned up, whether the detour row appears, whether a missing field
    // can be tolerated, and whether save rewrites `server` or appends a new one.
    enum class Mode { edit, add };
    Mode mode = Mode::edit;
    // Working copy: abandoning the editor leaves the stored server as it was, because nothing but
    // save carries these values over.
    SingboxOutboundOptions options;
    // The forms of the protocol part of `options`, loaded once the part exists.
    std::shared_ptr<OutboundMapper> mapper;
    // Filled for an edit only; save lays the edited values over it.
    Json stored;
    // The field the stored server already lacked when the editor opened: an edit may leave it missing
    // (servers converted from other formats may do without it) but may not take away another one.
    std::optional<QString> missingAtOpen;
    // Turns null by itself when the list widget is destroyed, which save checks before it writes
    // anything.
    QPointer<QWidget> list;
    ServerConfigGroupItemPtr profile;
    // Null while a new server is being added, until save has created it.
    ProxyConfigPtr server;
};

// The protocol part a new server of `type` starts with: every field unset or empty.
bool createProtocolPart(SingboxOutboundOptions& o, SingboxOutboundType type)
{
    using T = SingboxOutboundType;
    switch (type) {
        case T::shadowsocks:
            o.shadowsocks.emplace();
            return true;
        case T::shadowsocksr:
            o.shadowsocksr.emplace();
            return true;
        case T::shadowtls:
            o.shadowtls.emplace();
            return true;
        case T::vmess:
            o.vmess.emplace();
            return true;
        case T::vless:
            o.vless.emplace();
            return true;
        case T::trojan:
            o.trojan.emplace();
            return true;
        case T::socks:
            o.socks.emplace();
            return true;
        case T::http:
            o.http.emplace();
            return true;
        case T::hysteria:
            o.hysteria.emplace();
            return true;
        case T::hysteria2:
            o.hysteria2.emplace();
            return true;
        case T::wireguard:
            o.wireguard.emplace();
            return true;
        case T::tuic:
            o.tuic.emplace();
            return true;
        case T::tor:
            o.tor.emplace();
            return true;
        case T::ssh:
            o.ssh.emplace();
            return true;
        case T::anytls:
            o.anytls.emplace();
            return true;
        case T::mieru:
            o.mieru.emplace();
            return true;
        case T::naive:
            o.naive.emplace();
            return true;
    }
    // A type without a case leaves `o` as it was.
    return false;
}

// Compares objects, not tags, to leave out `self`: with servers "a" and "b", saving "a" under its
// own tag is fine, renaming it to "b" is refused. A null `self`, as for a new server, makes every
// stored server count. The match is exact, including case.
bool tagTakenByOther(const ServerConfigGroupItem& profile, const QString& tag, const ProxyConfig* self)
{
    for (const ProxyConfigPtr& s : std::as_const(profile.servers))
        if (s && s.get() != self && s->tag() == tag)
            return true;
    return false;
}

GroupItemOptions tagRow(const std::shared_ptr<EditSession>& session, const Translations& texts)
{
    auto row = std::make_shared<GroupItemTextFieldOptions>();
    row->name = OutboundForms::fieldName(texts, QStringLiteral("tag"));
    row->text = session->options.tag;
    row->hint = texts.meta.required();
    row->textWidthPercent = 0.6;
    if (session->mode == EditSession::Mode::edit) {
        // Families are tried in order, so the application font draws what it can and "Emoji" is
        // asked for the rest.
        QFont font = QApplication::font();
        font.setFamilies({font.family(), QStringLiteral("Emoji")});
        row->style = font;
    }
    // The callback borrows the session. The provider and done callbacks made in openEditor, and
    // the coroutine waiting on the screen, hold the shared pointers that keep it alive.
    EditSession* s = session.get();
    // An emptied field keeps the last tag; an edited one is trimmed, a new one kept as typed.
    row->onChanged = GroupCallbacks::now<QString>([s](QString typed) {
        if (typed.isEmpty())
            return;
        // Typing " a " gives "a" in an edit and " a " in a new server. Blanks alone trim to an
        // empty tag in an edit, which save then refuses.
        s->options.tag = s->mode == EditSession::Mode::edit ? typed.trimmed() : typed;
    });
    GroupItemOptions out;
    out.textFieldOptions = std::move(row);
    return out;
}

GroupItemOptions detourRow(const std::shared_ptr<EditSession>& session, const Translations& texts)
{
    auto row = std::make_shared<GroupItemTextFieldOptions>();
    row->name = OutboundForms::fieldName(texts, QStringLiteral("detour"));
    const auto& dialer = session->options.dialer;
    // A missing dialer part and an unset detour look the same here: an empty input.
    row->text = dialer && dialer->detour ? *dialer->detour : QString();
    QFont font = QApplication::font();
    font.setFamilies({font.family(), QStringLiteral("Emoji")});
    row->style = font;
    row->textWidthPercent = 0.6;
    // Usually empty: without a frame it would read as a blank label rather than an input.
    row->framed = true;
    EditSession* s = session.get();
    row->onChanged = GroupCallbacks::now<QString>([s](QString typed) {
        auto& d = s->options.dialer;
        if (!d)
            return;
        const QString trimmed = typed.trimmed();
        // Blank text removes the field instead of storing an empty string: " proxy " becomes
        // "proxy", "   " becomes none.
        d->detour = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    });
    GroupItemOptions out;
    out.textFieldOptions = std::move(row);
    return out;
}

// Reads the session's current values, so a tag or detour already typed is still there when the
// rows are built again.
QList<GroupItem> editorGroups(const std::shared_ptr<EditSession>& session, PageContext page,
                              GroupScreen::Refresh refresh)
{
    GroupItem own;
    own.height = 46;
    const auto texts = page.texts();
    own.options.append(tagRow(session, *texts));
    // Plain text rather than an input: the protocol part and the mapper were chosen by this type,
    // so it stays fixed for the whole run.
    GroupItemOptions type;
    type.textOptions = std::make_shared<GroupItemTextOptions>(
        GroupItemTextOptions{.name = OutboundForms::fieldName(*texts, QStringLiteral("type")),
                             .text = session->options.type,
                             .textWidthPercent = 0.6});
    own.options.append(std::move(type));
    if (session->mode == EditSession::Mode::edit)
        own.options.append(detourRow(session, *texts));
    QList<GroupItem> groups{own};
    // Without a mapper the screen has just the common group above.
    if (session->mapper)
        groups.append(session->mapper->rows(OutboundFormContext{page, std::move(refresh), session}));
    return groups;
}

// save starts this without awaiting it. A QCoro task runs at once and goes on after its handle is
// dropped, so save can answer false while the alert is still open. `text` is taken by value to
// live in the coroutine's own frame.
QCoro::Task<void> plainAlert(PageContext page, QString text)
{
    auto shown = DialogUtils::showAlertDialog(page, std::move(text));
    co_await std::move(shown);
}

// The save step of the done button: true closes the editor.
QCoro::Task<bool> save(std::shared_ptr<EditSession> s, PageContext editor)
{
    // The list can go away while the editor is open; then nothing is written.
    if (!s->list || !PageContext::of(s->list).mounted())
        co_return false;
    const auto texts = editor.texts();
    const bool adding = s->mode == EditSession::Mode::add;
    // Has to come before the checks and the writing below: the range check and the JSON see only
    // `options`, not what still sits in the forms.
    if (s->mapper)
        s->mapper->store(s->options);
    const std::optional<QString> missing = s->mapper ? s->mapper->required() : std::nullopt;
    // A new server may lack nothing. An edit passes if the field reported now is the one reported
    // at opening: "password" missing then and now is accepted, "password" then and "server" now is
    // refused.
    if (missing && (adding || missing != s->missingAtOpen)) {
        plainAlert(editor,
                   texts->OutboundField.fieldRequired({.p = OutboundForms::fieldName(*texts, *missing)}));
        co_return false;
    }
    if (s->options.tag.isEmpty()) {
        plainAlert(editor, texts->OutboundField.fieldRequired(
                               {.p = OutboundForms::fieldName(*texts, QStringLiteral("tag"))}));
        co_return false;
    }
    if (const std::optional<QString> wrong = s->options.firstValueOutOfRange()) {
        plainAlert(editor,
                   texts->OutboundField.fieldNumberInvalid({.p = OutboundForms::fieldName(*texts, *wrong)}));
        co_return false;
    }
    // Selections, favourites and removals find a server of a profile by its tag.
    if (tagTakenByOther(*s->profile, s->options.tag, adding ? nullptr : s->server.get())) {
        plainAlert(editor, texts->meta.tagExist());
        co_return false;
    }

    // First write to the store's objects. Each refusal above returns before this point, so a
    // refused save leaves profile and server untouched.
    if (adding) {
        auto server = std::make_shared<ProxyConfig>();
        server->fromJson(s->options.toJson());
        // Group and index come from the profile, not the form, and are set after fromJson so that
        // reading the JSON cannot replace them.
        server->setGroupid(s->profile->groupid);
        // Taken before the append, so it equals the new server's place: with three servers stored,
        // the fourth gets index 3.
        server->setIndex(s->profile->servers.size());
        s->profile->servers.append(server);
        s->server = server;
    } else {
        // Keys the forms do not show, and the store's own keys, stay as they were.
        const qint64 index = s->server->index();
        // Rewrites the existing object rather than replacing it, so whoever shares this pointer
        // sees the edit. The index is read before and put back after.
        s->server->fromJson(s->options.toJsonOver(s->stored));
        s->server->setIndex(index);
    }
    // Changes inside a disabled profile do not ask for a reload.
    if (s->profile->enable)
        SettingChange::flag(SettingEffect::reload);
    co_return true;
}

// Answers true only if the screen closed with a result that reads as true; closing without a
// result counts as no change. Both lambdas hold the session by shared pointer.
QCoro::Task<bool> openEditor(std::shared_ptr<EditSession> session, PageContext from, QString routeId)
{
    const QString title = from.texts()->meta.edit();
    GroupScreen::Provider provider = [session](PageContext page, GroupScreen::Refresh refresh) {
        return OutboundForms::ready(editorGroups(session, page, std::move(refresh)));
    };
    GroupScreen::DoneCheck done = [session](PageContext editor) { return save(session, editor); };
    auto shown = GroupScreen::open(from, routeId, title, std::move(provider), std::move(done));
    const std::optional<QVariant> result = co_await std::move(shown);
    co_return result && result->toBool();
}

}  // namespace

// Each early exit answers false before an editor has been opened, with the stored server
// unchanged.
QCoro::Task<bool> ServerEditor::editServer(QPointer<QWidget> page, ServerConfigGroupItemPtr profile,
                                           ProxyConfigPtr server)
{
    if (!page || !profile || !server)
        co_return false;
    PageContext ctx = PageContext::of(page);
    if (profile->isRemote()) {
        auto asked = DialogUtils::showConfirmDialog(ctx, ctx.texts()->remoteProfileEditConfirm());
        const std::optional<bool> ok = co_await std::move(asked);
        // A dismissed dialog gives no value and counts as a no. The page is tested again because
        // it may have been destroyed during the wait.
        if (!ok.value_or(false) || !page || !ctx.mounted())
            co_return false;
    }

    auto session = std::make_shared<EditSession>();
    session->list = page;
    session->profile = profile;
    session->server = server;
    // The whole stored record: writing it back keeps the store's own keys beside the outbound's.
    session->stored = server->toJson();
    // Carries the message out of the handler, since C++ does not allow co_await inside a catch
    // block.
    QString failure;
    try {
        session->options.fromJson(session->stored);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Null means nothing was thrown; an exception with an empty message still gives a non-null
    // string.
    if (!failure.isNull()) {
        Log::w(QStringLiteral("server \"%1\" cannot be edited: %2").arg(server->tag(), failure));
        auto shown = DialogUtils::showAlertDialog(ctx, failure,
                                                  {.showCopy = true, .showFAQ = true, .withVersion = true});
        co_await std::move(shown);
        co_return false;
    }
    if (!session->options.isValid())
        co_return false;
    // Needs the options already read. The missing field is noted right after, before the user can
    // change anything, because save compares against this state.
    session->mapper = OutboundMapper::load(session->options, session);
    session->missingAtOpen = session->mapper ? session->mapper->required() : std::nullopt;
    auto edited = openEditor(session, ctx, QStringLiteral("edit:") + session->options.type);
    co_return co_await std::move(edited);
}

// Nothing reaches the profile until save appends the finished server, so cancelling the picker or
// the editor leaves no trace.
QCoro::Task<bool> ServerEditor::addServer(QPointer<QWidget> page, ServerConfigGroupItemPtr profile)
{
    if (!page || !profile)
        co_return false;
    PageContext ctx = PageContext::of(page);
    auto picked = DialogUtils::showStringPickerDialog(
        ctx, ctx.texts()->meta.add(), SingboxOutboundTypes::getNames(), QStringLiteral("socks"));
    const auto choice = co_await std::move(picked);
    // Covers a dismissed picker, an empty choice and a page that vanished while the picker was
    // open.
    if (!choice || !choice->value || choice->value->isEmpty() || !page || !ctx.mounted())
        co_return false;
    const auto type = SingboxOutboundTypes::fromText(*choice->value);
    if (!type)
        co_return false;

    // `stored`, `missingAtOpen` and `server` stay unset; in add mode save does not read them.
    auto session = std::make_shared<EditSession>();
    session->mode = EditSession::Mode::add;
    session->list = page;
    session->profile = profile;
    session->options.type = *choice->value;
    // The empty part must exist before load, which builds the forms from these options.
    createProtocolPart(session->options, *type);
    session->mapper = OutboundMapper::load(session->options, session);
    auto edited = openEditor(session, ctx, QStringLiteral("add-edit:") + session->options.type);
    co_return co_await std::move(edited);
}
