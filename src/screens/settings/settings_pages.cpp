/*
 * Opens the home screen, background image, scheme, port, WARP and support pages, and holds the
 * checks their input must pass. Builders read the setting or the system state into rows; a row's
 * callback asks for a value, checks it, stages it and calls the redraw if it was given one. Pages
 * opened with a redraw run it once more after closing, through redrawAfter, so the caller's rows
 * catch up. The port table drives the rows, the dialogs and the test for double use, all by index.
 * The WARP page instead edits a shared working string, which its last callback stages.
 */
#include "screens/settings/settings_pages.h"

#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <memory>

#include "foundation/log.h"
#include "i18n/translations.h"
#include "platform/system_scheme_utils.h"
#include "platform/url_launcher_utils.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_screen.h"
#include "stores/remote_config.h"
#include "ui/dialog_utils.h"
#include "ui/file_dialogs.h"
#include "ui/navigator.h"
#include "ui/themes.h"
#include "ui/webview_helper.h"

namespace {

// Wraps groups that are already built into the task a page builder has to return; nothing is
// awaited inside.
QCoro::Task<QList<GroupItem>> readyGroups(QList<GroupItem> groups)
{
    co_return groups;
}

const SettingConfig& config()
{
    return SettingManager::getConfig();
}

// Asks for an address to store in `slot` (as typed); `check` refuses an address with "Invalid URL" and
// keeps the dialog open.
QCoro::Task<void> editAddress(PageContext context, QString title, SettingField<QString> slot,
                              bool (*check)(const QString&), SettingsPages::Redraw redraw)
{
    // Title, slot and redraw are parameters by value because they are needed during or after the
    // await, when the caller's own are gone. The check is a plain function pointer, so the
    // validator can simply copy it.
    TextInputOptions options;
    options.keyboard = Qt::ImhUrlCharactersOnly;
    options.validator = [context, check](const QString& text) {
        if (check(text))
            return true;
        DialogUtils::showAlertDialog(context, context.texts()->meta.urlInvalid());
        return false;
    };
    const std::optional<QString> text =
        co_await DialogUtils::showTextInputDialog(context, title, SettingsPages::valueOf(slot), options);
    // Without a text neither the setting nor the page changes. An empty text that was accepted is
    // different: both checks let it pass, so it goes on to be staged and clears the address.
    if (!text)
        co_return;
    SettingRows::stage(slot, *text);
    redraw();
}

// Not a coroutine itself: it returns the task of editAddress, so the title is looked up at once.
// This address may have any scheme, as isLinkAddress only asks that there is one.
QCoro::Task<void> editMyLink(PageContext context, SettingsPages::Redraw redraw)
{
    return editAddress(context, context.texts()->SettingsScreen.myLink(), SettingFields::homeMyLink,
                       &SettingsPages::isLinkAddress, std::move(redraw));
}

// Same dialog as for the link, but isImageAddress narrows the scheme to http and https.
QCoro::Task<void> editRemoteImage(PageContext context, SettingsPages::Redraw redraw)
{
    return editAddress(context, context.texts()->meta.url(), SettingFields::homeBackgroundRemote,
                       &SettingsPages::isImageAddress, std::move(redraw));
}

QCoro::Task<void> editLocalImage(PageContext context, SettingsPages::Redraw redraw)
{
    // Carries the error text out of the catch block, so the alert is raised after the handler has
    // ended.
    QString failure;
    std::optional<QString> path;
    try {
        auto asking = FileDialogs::openFile(context, QString(), SettingsPages::imageExtensions());
        path = co_await std::move(asking);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty()) {
        // The page may have been closed while the file dialog was open, and an alert needs a page
        // to appear on.
        if (context.mounted())
            DialogUtils::showAlertDialog(context, failure,
                                         {.showCopy = true, .showFAQ = true, .withVersion = true});
        co_return;
    }
    // The extension is tested again on the returned path rather than relying on the dialog's
    // filter: Photo.PNG goes on, photo.webp ends here and the earlier image stays.
    if (!path || !SettingsPages::isImageFile(*path))
        co_return;
    // Stored as an absolute path, so it does not depend on the working directory of a later run.
    SettingRows::stage(SettingFields::homeBackgroundLocal, QFileInfo(*path).absoluteFilePath());
    redraw();
}

QList<GroupItem> homeScreenGroups(PageContext context, SettingsPages::Redraw redraw)
{
    const auto texts = context.texts();
    const SettingConfigItemUIScreen& screen = config().ui_screen;

    GroupItemOptions background = GroupItemShapes::push(
        texts->SettingsScreen.backgroundImage(), QString(), [context, redraw]() -> QCoro::Task<void> {
            return SettingsPages::onTapBackgroundImage(context, redraw);
        });
    // An empty string was passed only to fill the parameter. Resetting the optional states that
    // the row has no text, which is not the same as having an empty one.
    background.pushOptions->text.reset();
    background.pushOptions->textWidthPercent = 0.4;

    // Each pair is the stored value and its label. 255 is labelled as disabled, while any other
    // step shows its number.
    QList<std::pair<QString, QString>> alphas;
    for (int alpha : SettingConfigItemUIScreen::widgetsAlphaInt())
        alphas.append(
            {QString::number(alpha), alpha == 255 ? texts->meta.disable() : QString::number(alpha)});
    GroupItemOptions alpha = GroupItemShapes::choice(
        texts->SettingsScreen.widgetsAlpha(), alphas, QString::number(screen.getWidgetAlpha()),
        GroupCallbacks::now<QString>([context, redraw](const QString& picked) {
            // Picking the value already in force stops here, which spares staging it and setting
            // the theme again.
            if (picked == QString::number(config().ui_screen.getWidgetAlpha()))
                return;
            bool ok = false;
            const int value = picked.toInt(&ok);
            // Text that is no number falls back to 255, the entry labelled as disabled. Staging
            // has to come before setTheme, which gets the theme name already in force and is
            // called only so that the new opacity is taken up.
            SettingRows::stage(SettingFields::homeWidgetsAlpha, ok ? value : 255);
            // The home screen draws its cards with the opacity the theme hands out.
            context.themes().setTheme(config().ui.theme, true);
            redraw();
        }));

    GroupItemOptions link = GroupItemShapes::push(
        texts->SettingsScreen.myLink(), screen.getMyLink(),
        [context, redraw]() -> QCoro::Task<void> { return editMyLink(context, redraw); });
    return {GroupItem{.options = {background, alpha, link}}};
}

// The stored type decides the second row: "local" adds the file path, "remote" adds the address,
// and with anything else, such as the empty text of the disabled entry, the type row stands alone.
QList<GroupItem> backgroundImageGroups(PageContext context, SettingsPages::Redraw redraw)
{
    const auto texts = context.texts();
    const SettingConfigItemUIScreen& screen = config().ui_screen;
    QList<GroupItemOptions> rows;
    // The first text of each pair is what gets stored, the second what is shown. The type row
    // carries the redraw because the row below it depends on the choice.
    rows << SettingRows::choice(texts->meta.type(),
                                {{QStringLiteral("local"), texts->meta.local()},
                                 {QStringLiteral("remote"), texts->meta.remote()},
                                 {QString(), texts->meta.disable()}},
                                SettingFields::homeBackgroundType, {.redraw = redraw});
    if (screen.background_image_type == QLatin1String("local")) {
        GroupItemOptions path = GroupItemShapes::push(
            texts->meta.path(), screen.background_image_local,
            [context, redraw]() -> QCoro::Task<void> { return editLocalImage(context, redraw); });
        path.pushOptions->textWidthPercent = 0.4;
        rows << path;
    } else if (screen.background_image_type == QLatin1String("remote")) {
        GroupItemOptions url = GroupItemShapes::push(
            texts->meta.url(), screen.background_image,
            [context, redraw]() -> QCoro::Task<void> { return editRemoteImage(context, redraw); });
        url.pushOptions->textWidthPercent = 0.4;
        rows << url;
    }
    return {GroupItem{.options = rows}};
}

// Registering is awaited while unregistering answers at once, but both report in the same way: an
// error text, or nothing on success.
QCoro::Task<void> switchScheme(PageContext context, QString scheme, bool on, SettingsPages::Redraw redraw)
{
    std::optional<QString> error;
    if (on)
        error = co_await SystemSchemeUtils::register_(scheme);
    else
        error = SystemSchemeUtils::unregister(scheme);
    if (error && context.mounted())
        DialogUtils::showAlertDialog(context, *error,
                                     {.showCopy = true, .showFAQ = true, .withVersion = true});
    // Runs after a failure too. The toggles take their state from the system at build time and not
    // from the tap, so a refused change shows as not made once the rows are built again.
    redraw();
}

// No setting field is involved here: whether a scheme is on is asked of the system on each build.
QList<GroupItem> schemeGroups(PageContext context, SettingsPages::Redraw redraw)
{
    const auto texts = context.texts();
    const QList<std::pair<QString, QString>> schemes{
        {texts->SettingsScreen.handleZelvinScheme(), QStringLiteral("zelvin")},
        {texts->SettingsScreen.handleClashScheme(), QStringLiteral("clash")},
        {texts->SettingsScreen.handleSingboxScheme(), QStringLiteral("sing-box")},
    };
    QList<GroupItemOptions> rows;
    for (const auto& [title, scheme] : schemes) {
        // The scheme is captured by copy because the list it comes from ends with this function,
        // while the toggle may be used much later.
        rows << GroupItemShapes::toggle(title, SystemSchemeUtils::_isRegistered(scheme),
                                        [context, scheme, redraw](bool on) -> QCoro::Task<void> {
                                            return switchScheme(context, scheme, on, redraw);
                                        });
    }
    return {GroupItem{.options = rows}};
}

QCoro::Task<void> editPort(PageContext context, int index)
{
    // Holding a reference across the awaits below works because ports() returns a table that lives
    // until the program ends.
    const SettingsPages::Port& port = SettingsPages::ports().at(index);
    const auto texts = context.texts();
    const QString title = texts->SettingsScreen.modifyPort();
    auto asked = SettingRows::askNumber(context, title, port.field);
    const std::optional<int> value = co_await std::move(asked);
    if (!value)
        co_return;
    // The index is passed along so that a port does not clash with itself. If row 1 holds 8080,
    // answering 8080 for row 0 is refused, while answering it again for row 1 is accepted. A
    // refused number is dropped and the dialog is not opened again.
    if (SettingsPages::portTaken(index, *value)) {
        if (context.mounted()) {
            const QString occupied = texts->SettingsScreen.modifyPortOccupied();
            co_await DialogUtils::showAlertDialog(context, occupied);
        }
        co_return;
    }
    SettingRows::stage(port.field, *value);
}

QList<GroupItem> portGroups(PageContext context)
{
    const auto texts = context.texts();
    // The position in this list is the card number used in ports(), so there must be a group for
    // every card there, now 0 to 2. A new card needs a group here first, or the indexing below
    // runs past the end.
    QList<GroupItem> groups{GroupItem{}, GroupItem{.name = texts->SettingsScreen.networkShare()},
                            GroupItem{}};
    const QList<SettingsPages::Port>& ports = SettingsPages::ports();
    for (int i = 0; i < ports.size(); ++i) {
        const SettingsPages::Port& port = ports.at(i);
        // The row remembers its index and not the port itself, because editPort needs it both to
        // find the field and to leave that row out of the clash test.
        groups[port.card].options << GroupItemShapes::push(
            port.title(*texts), QString::number(SettingsPages::valueOf(port.field)),
            [context, i]() -> QCoro::Task<void> { return editPort(context, i); });
    }
    return groups;
}

QCoro::Task<void> openDonate(PageContext context)
{
    // Copied into a local, so the text stays put while the address is being worked out.
    const QString donate = RemoteConfigManager::getConfig().donate_url;
    const QString anchor;
    const QString bodyLen = QStringLiteral("0");
    const QString url = co_await UrlLauncherUtils::reorganizationUrlWithAnchor(donate, anchor, bodyLen);
    // The await above may outlast the page, and the context is needed for both the title and the
    // web view.
    if (!context.mounted())
        co_return;
    const QString id = QStringLiteral("donate");
    const WebviewLoadOptions options{.title = context.texts()->meta.donate()};
    co_await WebviewHelper::loadUrl(context, url, id, options);
}

// Takes the page's task by value, since tasks can only be moved, and so keeps it alive in its own
// frame until the page has ended. Only then does the redraw run.
QCoro::Task<void> redrawAfter(QCoro::Task<std::optional<QVariant>> page, SettingsPages::Redraw redraw)
{
    co_await std::move(page);
    redraw();
}

}  // namespace

// The redraw is used in two places: by the rows after each change, and once more when the page
// closes.
QCoro::Task<void> SettingsPages::onTapHomeScreen(PageContext from, Redraw redraw)
{
    auto page =
        GroupScreen::open(from, SettingsRoutes::homeScreenPage, from.texts()->SettingsScreen.homeScreen(),
                          [redraw](PageContext context, GroupScreen::Refresh) {
                              return readyGroups(homeScreenGroups(context, redraw));
                          });
    co_await redrawAfter(std::move(page), redraw);
}

// Reached from the home screen page, which passes on its own redraw, so a change here is reported
// to the same caller.
QCoro::Task<void> SettingsPages::onTapBackgroundImage(PageContext from, Redraw redraw)
{
    auto page = GroupScreen::open(from, SettingsRoutes::backgroundImagePage,
                                  from.texts()->SettingsScreen.backgroundImage(),
                                  [redraw](PageContext context, GroupScreen::Refresh) {
                                      return readyGroups(backgroundImageGroups(context, redraw));
                                  });
    co_await redrawAfter(std::move(page), redraw);
}

QCoro::Task<void> SettingsPages::onTapHandleScheme(PageContext from, Redraw redraw)
{
    auto page =
        GroupScreen::open(from, SettingsRoutes::handleSchemePage, from.texts()->SettingsScreen.handleScheme(),
                          [redraw](PageContext context, GroupScreen::Refresh) {
                              return readyGroups(schemeGroups(context, redraw));
                          });
    co_await redrawAfter(std::move(page), redraw);
}

// Takes no redraw, unlike the pages above; the numbers shown come from the setting each time the
// builder runs.
QCoro::Task<void> SettingsPages::onTapPort(PageContext from)
{
    auto page = GroupScreen::open(
        from, SettingsRoutes::portPage, from.texts()->meta.port(),
        [](PageContext context, GroupScreen::Refresh) { return readyGroups(portGroups(context)); });
    co_await std::move(page);
}

QCoro::Task<void> SettingsPages::onTapWarp(PageContext from)
{
    // Edited apart from the setting: leaving with back drops what was typed.
    auto working = std::make_shared<QString>(config().warp.license);
    // The context of the page this one was opened from. The last callback tests this one for being
    // mounted and ignores the context it is handed.
    const PageContext settings = from;
    auto page = GroupScreen::open(
        from, SettingsRoutes::warpPage, QStringLiteral("WARP"),
        [working](PageContext, GroupScreen::Refresh) {
            // The field starts from the working string and not from the setting, so building the
            // page again keeps what was typed. Each edit is trimmed, so blanks around a pasted key
            // do not count towards its length.
            GroupItemOptions license =
                GroupItemShapes::textField(QStringLiteral("License"), *working,
                                           [working](const QString& text) { *working = text.trimmed(); });
            return readyGroups({GroupItem{.options = {license}}});
        },
        [working, settings](PageContext) -> QCoro::Task<bool> {
            // The inner lambda captures nothing and gets both values as parameters, because a
            // coroutine copies its parameters into its frame, while captures stay in the closure
            // and may be gone when it resumes. An empty key is staged and clears the licence; one
            // of 25 characters still yields true but leaves the setting as it was.
            return [](std::shared_ptr<QString> value, PageContext page) -> QCoro::Task<bool> {
                if (!page.mounted())
                    co_return false;
                // A licence key has 26 characters; anything else would only fail the registration.
                if (value->isEmpty() || value->size() == 26)
                    SettingRows::stage(SettingFields::warpLicense, *value);
                co_return true;
            }(working, settings);
        });
    co_await std::move(page);
}

// The only row opens the donation page, whose address is read from the remote configuration when
// the row is tapped and not when it is built.
QCoro::Task<void> SettingsPages::onTapSupportUS(PageContext from)
{
    auto page =
        GroupScreen::open(from, SettingsRoutes::supportUsPage, from.texts()->SettingsScreen.supportUs(),
                          [](PageContext context, GroupScreen::Refresh) {
                              GroupItemOptions donate = GroupItemShapes::subPage(
                                  context.texts()->meta.donate(),
                                  [context]() -> QCoro::Task<void> { return openDonate(context); });
                              return readyGroups({GroupItem{.options = {donate}}});
                          });
    co_await std::move(page);
}

// Empty text counts as valid because it is the way to remove the link. Otherwise both a scheme and
// a host are required: "example.com" fails for want of a scheme, and "mailto:someone" for want of
// a host.
bool SettingsPages::isLinkAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    const QUrl url(trimmed, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

bool SettingsPages::isImageAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Used both as the filter of the file dialog and by isImageFile, so the two cannot drift apart.
// Entries must be lower case and without a dot, as they are compared with a lowered suffix.
const QStringList& SettingsPages::imageExtensions()
{
    static const QStringList extensions{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("gif"),
                                        QStringLiteral("bmp")};
    return extensions;
}

// Looks only at the name, after its last dot: "my.photo.JPG" gives "jpg" and passes. The file
// itself is not opened.
bool SettingsPages::isImageFile(const QString& path)
{
    return imageExtensions().contains(QFileInfo(path).suffix().toLower());
}

const QList<SettingsPages::Port>& SettingsPages::ports()
{
    using T = const Translations&;
    // Each row is a card number, a title and a field. The order matters, since rows are drawn in
    // it and the index identifies a port in editPort and portTaken. Titles are functions because
    // the table is built only once, while the translations are passed in anew on every draw.
    static const QList<Port> table{
        {0, [](T t) { return t.SettingsScreen.portSettingRule(); }, SettingFields::mixedPort},
        {0, [](T t) { return t.SettingsScreen.portSettingDirectAll(); }, SettingFields::mixedDirectPort},
        {0, [](T t) { return t.SettingsScreen.portSettingProxyAll(); }, SettingFields::mixedForwardPort},
        {1, [](T t) { return t.SettingsScreen.portSettingRule(); }, SettingFields::mixedNetSharePort},
        {1, [](T t) { return t.SettingsScreen.portSettingProxyAll(); },
         SettingFields::mixedForwardNetSharePort},
        {2, [](T t) { return t.SettingsScreen.portSettingControl(); }, SettingFields::controlPort},
        {2, [](T t) { return t.SettingsScreen.portSettingCluster(); }, SettingFields::clusterPort},
        {2, [](T t) { return t.SettingsScreen.htmlBoard(); }, SettingFields::htmlBoardPort},
    };
    return table;
}

// Compares against every other row whatever its card, so a control port also clashes with a
// network sharing port. The values are read from the setting at the time of the call, which takes
// in ports changed earlier on the same page.
bool SettingsPages::portTaken(int index, int value)
{
    const QList<Port>& table = ports();
    for (int i = 0; i < table.size(); ++i)
        if (i != index && valueOf(table.at(i).field) == value)
            return true;
    return false;
}
