/*
 * Keeps backup archives on a WebDAV server: it logs in, lists the files, and uploads, restores or
 * deletes them. File actions run through client_, the connection that connectServer() clears and
 * sets; without it upload, download and delete return at once. The settings page edits a
 * WebdavDraft, and confirmAndLogIn saves it and logs in before that page closes. connecting_,
 * listing_ and uploading_ decide in render() what is visible. The actions are coroutines, so after
 * a wait they check through a QPointer that the screen still exists before they touch it.
 */
#include "screens/online/backup_and_sync_webdav_screen.h"

#include <QDir>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "core/vpn_service.h"
#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "i18n/translations.h"
#include "platform/keyring_secrets.h"
#include "screens/online/backup_file_list.h"
#include "screens/online/backup_group_helper.h"
#include "screens/online/online_routes.h"
#include "settings_kit/group_screen.h"
#include "settings_kit/setting_fields.h"
#include "stores/backup_and_sync_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/dialog_utils.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/ui_routes.h"

namespace {

const QString kWebdavTitle = QStringLiteral("Webdav");

// The server settings as typed on the settings page, until the user confirms them.
struct WebdavDraft {
    QString url;
    QString user;
    QString password;
};

// Looks at the saved settings, not at a draft; all three values must be there before a login is
// tried.
bool webdavSettingsComplete()
{
    const SettingConfigItemWebDev& webdav = SettingManager::getConfig().webdav;
    return !webdav.url.isEmpty() && !webdav.user.isEmpty() && !webdav.password.isEmpty();
}

// The member pointer picks which part of the draft this field writes, so one function serves url,
// user and password. The callback holds its own share of the draft, which keeps it alive as long
// as the callback.
GroupItemOptions webdavField(const QString& name, const QString& text, const QString& hint,
                             QString WebdavDraft::*field, std::shared_ptr<WebdavDraft> draft,
                             GroupTextInputAction action)
{
    auto options = std::make_shared<GroupItemTextFieldOptions>();
    options->name = name;
    options->text = text;
    options->hint = hint;
    options->textWidthPercent = 0.6;
    // Framed as on the server editor: an empty field must read as one, not as a grey label.
    options->framed = true;
    options->textInputAction = action;
    options->onChanged =
        GroupCallbacks::now<QString>([draft, field](QString value) { (*draft).*field = value; });
    return GroupItemOptions{.textFieldOptions = options};
}

// Stages three empty values, writes them in one commit and closes the page with true.
// onTapSettings() takes that like a confirmed page, finds the settings incomplete, and the connect
// that follows closes the screen.
QCoro::Task<void> resetWebdavSettings(PageContext page)
{
    SettingRows::stage(SettingFields::webdavUrl, QString());
    SettingRows::stage(SettingFields::webdavUser, QString());
    SettingRows::stage(SettingFields::webdavPassword, QString());
    auto saving = SettingChange::commit(SettingEffect::nothing);
    co_await std::move(saving);
    if (page.mounted() && page.navigator())
        page.navigator()->close(page.screen(), QVariant(true));
}

// The fields are filled from the draft, not from the saved settings, so building the groups again
// keeps what was typed.
QCoro::Task<QList<GroupItem>> webdavSettingsGroups(PageContext page, std::shared_ptr<WebdavDraft> draft)
{
    const auto texts = page.texts();
    const QString required = texts->meta.required();
    GroupItem server;
    GroupItemOptions url = webdavField(texts->BackupAndSyncWebdavScreen.webdavServerUrl(), draft->url,
                                       required + QStringLiteral("[https://xxxx/webdav]"), &WebdavDraft::url,
                                       draft, GroupTextInputAction::next);
    url.textFieldOptions->keyboardType = GroupKeyboardType::url;
    url.textFieldOptions->autofocus = true;
    GroupItemOptions password = webdavField(texts->meta.password(), draft->password, required,
                                            &WebdavDraft::password, draft, GroupTextInputAction::done);
    password.textFieldOptions->obscureText = true;
    server.options << url
                   << webdavField(texts->meta.account(), draft->user, required, &WebdavDraft::user, draft,
                                  GroupTextInputAction::next)
                   << password;
    // Said where the password is typed: without a keyring it is kept in a file of the user's own.
    const bool keptInFile = SettingManager::webdavPasswordKeptInFile();
    if (KeyringSecrets::backend() == KeyringSecrets::Backend::file || keptInFile) {
        auto where = std::make_shared<GroupItemTextOptions>();
        // The file itself is named where the keyring refused: the user may want to move it there by hand.
        where->name = keptInFile ? texts->BackupAndSyncWebdavScreen.passwordKeptInFile(
                                       {.p = QDir::toNativeSeparators(KeyringSecrets::filePath())})
                                 : texts->BackupAndSyncWebdavScreen.passwordInFile();
        where->textWidthPercent = 0.1;
        server.options << GroupItemOptions{.textOptions = where};
    }
    GroupItem reset;
    auto push = std::make_shared<GroupItemPushOptions>(texts->meta.reset());
    push->onPush = [page] { return resetWebdavSettings(page); };
    reset.options << GroupItemOptions{.pushOptions = push};
    co_return QList<GroupItem>{server, reset};
}

// The checks run before anything is staged, so a refused draft leaves the saved settings as they
// were.
QCoro::Task<bool> confirmWebdavSettings(PageContext page, std::shared_ptr<WebdavDraft> draft)
{
    const auto texts = page.texts();
    if (draft->url.isEmpty() || draft->user.isEmpty() || draft->password.isEmpty()) {
        DialogUtils::showAlertDialog(page, texts->BackupAndSyncWebdavScreen.webdavRequired());
        co_return false;
    }
    // Strict parsing rejects bad characters instead of repairing them. An address typed without
    // http or https in front fails the scheme test, and one with a scheme but no host fails the
    // last test.
    const QUrl url(draft->url.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        DialogUtils::showAlertDialog(page, texts->meta.urlInvalid());
        co_return false;
    }
    SettingRows::stage(SettingFields::webdavUrl, draft->url.trimmed());
    SettingRows::stage(SettingFields::webdavUser, draft->user.trimmed());
    SettingRows::stage(SettingFields::webdavPassword, draft->password.trimmed());
    // The values are saved before any login is tried, so a refused login leaves the new ones
    // stored.
    auto saving = SettingChange::commit(SettingEffect::nothing);
    co_await std::move(saving);
    co_return true;
}

}  // namespace

namespace {

// Confirms the typed settings and logs in with them while their page is still open: a refused login
// leaves the user on the form, with what was typed, to correct it.
QCoro::Task<bool> confirmAndLogIn(QPointer<BackupAndSyncWebdavScreen> screen, PageContext page,
                                  std::shared_ptr<WebdavDraft> draft)
{
    auto confirming = confirmWebdavSettings(page, draft);
    const bool confirmed = co_await std::move(confirming);
    // Values that were only blanks are stored empty: the screen closes on its own connect.
    if (!confirmed || !screen || !screen->mounted() || !webdavSettingsComplete())
        co_return confirmed;
    DialogUtils::showLoadingDialog(page, QString());
    auto connecting = screen->connectServer();
    // No value means success, so `!failed` below is the answer for the page; an empty text is
    // still a failure, one without a message.
    const std::optional<QString> failed = co_await std::move(connecting);
    Navigator* navigator = page.navigator();
    // The loading dialog is popped only if it is still on top; otherwise pop() would close some
    // other route.
    if (navigator && navigator->topRoute() && navigator->topRoute()->name == UiRoutes::showLoadingDialog)
        navigator->pop();
    if (!failed || !page.mounted())
        co_return !failed;
    DialogUtils::showAlertDialog(page, page.texts()->BackupAndSyncWebdavScreen.webdavLoginFailed() + *failed,
                                 {.showCopy = true, .showFAQ = true, .withVersion = true});
    co_return false;
}

}  // namespace

BackupAndSyncWebdavScreen::BackupAndSyncWebdavScreen()
{
    setObjectName(QStringLiteral("BackupAndSyncWebdavScreen"));
}

void BackupAndSyncWebdavScreen::setupUi()
{
    header_ = new PageHeader(this);
    auto* actions = new QWidget;
    QHBoxLayout* actionLayout = PageBody::actionRow(actions);
    // Both share the header's one action box.
    upload_ = new GlyphButton(Icon::cloudUpload, 22);
    upload_->setObjectName(QStringLiteral("uploadButton"));
    upload_->setFixedSize(25, 30);
    uploadSpinner_ = new CircularProgressIndicator;
    uploadSpinner_->setObjectName(QStringLiteral("uploadSpinner"));
    uploadSpinner_->setFixedSize(25, 25);
    settings_ = new GlyphButton(Icon::gear, 22);
    settings_->setObjectName(QStringLiteral("settingsButton"));
    settings_->setFixedSize(25, 30);
    actionLayout->addWidget(upload_);
    actionLayout->addWidget(uploadSpinner_);
    actionLayout->addWidget(settings_);
    header_->setAction(actions);
    QVBoxLayout* layout = PageBody::stack(this, header_);
    connect(upload_, &QToolButton::clicked, this, [this] { onTapBackup(); });
    connect(settings_, &QToolButton::clicked, this, [this] { onTapSettings(); });

    spinner_ = new CircularProgressIndicator(this);
    spinner_->setObjectName(QStringLiteral("loadingSpinner"));
    // The list's stretch of 1000 leaves the two outer ones almost nothing while it is shown (1000
    // parts of 1002). While it is hidden, their equal parts centre the spinner.
    layout->addStretch(1);
    layout->addWidget(spinner_, 0, Qt::AlignCenter);
    list_ = new BackupFileListView(this);
    layout->addWidget(list_, 1000);
    layout->addStretch(1);
    connect(list_, &BackupFileListView::downloadTapped, this,
            [this](const QString& name) { onTapDownload(name); });
    connect(list_, &BackupFileListView::deleteTapped, this,
            [this](const QString& name) { onTapDelete(name); });
}

void BackupAndSyncWebdavScreen::initState()
{
    // Queued, so dialogs and the settings page open from the event loop, after initState has
    // returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Complete settings log in at once; missing ones open the settings page, unless the
            // password is merely unavailable, which gets an alert instead.
            if (webdavSettingsComplete())
                connectAndList();
            else if (SettingManager::webdavPasswordUnavailable())
                // Nothing is sent without the password; the settings stay as they are.
                showError(context().texts()->BackupAndSyncWebdavScreen.passwordUnavailable());
            else
                onTapSettings();
        },
        Qt::QueuedConnection);
}

void BackupAndSyncWebdavScreen::render()
{
    header_->setTitle(kWebdavTitle);
    const bool busy = connecting_ || listing_;
    RenderUtils::setVisible(upload_, !uploading_);
    // An upload needs a connection, so the button stays disabled until connectServer() has set
    // client_.
    RenderUtils::setEnabled(upload_, client_.has_value());
    RenderUtils::setVisible(uploadSpinner_, uploading_);
    RenderUtils::setVisible(spinner_, busy);
    RenderUtils::setVisible(list_, !busy);
    if (list_->names() != names_)
        list_->setNames(names_);
}

void BackupAndSyncWebdavScreen::showError(const QString& text)
{
    DialogUtils::showAlertDialog(context(), text, {.showCopy = true, .showFAQ = true, .withVersion = true});
}

QCoro::Task<void> BackupAndSyncWebdavScreen::connectAndList()
{
    // Taken before the first wait, because `this` may already be gone when the coroutine resumes.
    QPointer<BackupAndSyncWebdavScreen> self(this);
    auto connecting = connectServer();
    const std::optional<QString> failed = co_await std::move(connecting);
    if (!self || !self->mounted())
        co_return;
    if (failed) {
        self->showError(self->context().texts()->BackupAndSyncWebdavScreen.webdavLoginFailed() + *failed);
        co_return;
    }
    auto listing = self->listFiles();
    co_await std::move(listing);
}

// Tries the routes in turn and returns no value on success, else the error text. The text is empty
// when the screen closed or the settings are incomplete, so callers must test for a value, not for
// an empty string.
QCoro::Task<std::optional<QString>> BackupAndSyncWebdavScreen::connectServer()
{
    QPointer<BackupAndSyncWebdavScreen> self(this);
    if (!webdavSettingsComplete()) {
        if (navigator())
            navigator()->close(this);
        co_return QString();
    }
    // Drops the old connection and names first, so that upload is disabled and no files of the
    // former login are shown while the new one runs.
    setState([this] {
        connecting_ = true;
        client_.reset();
        names_.clear();
    });
    // A copy, because the settings may change while the loop below waits for its attempts.
    const SettingConfigItemWebDev webdav = SettingManager::getConfig().webdav;
    auto porting = VPNService::getPortsByPrefer(false);
    const QList<std::optional<int>> ports = co_await std::move(porting);
    std::optional<ReturnResult<WebdavConnection>> last;
    // Each entry is one route to the server, and one without a number is passed on as 0. If the
    // first route fails without the marker and the second logs in, `last` holds the second result
    // and the loop ends; if all of them fail, the error of the last one is returned.
    for (const std::optional<int>& port : ports) {
        auto trying = WebdavUtils::connect(port.value_or(0), webdav.url, webdav.user, webdav.password);
        ReturnResult<WebdavConnection> result = co_await std::move(trying);
        if (!self || !self->mounted())
            co_return QString();
        // A message that starts with the marker stops the loop; the marker is cut off before the
        // text can reach a dialog.
        const bool refused = result.error && result.error->message.startsWith(WebdavUtils::kContinueMarker);
        if (refused)
            result.error->message.remove(0, WebdavUtils::kContinueMarker.size());
        last = std::move(result);
        // The server itself answered: another route would hear the same.
        if (!last->error || refused)
            break;
    }
    // Also false when there were no routes at all, or when a result has neither error nor data;
    // the fixed text below covers both.
    const bool reached = last && !last->error && last->data;
    setState([this, &last, reached] {
        connecting_ = false;
        if (reached)
            client_ = *last->data;
        else
            listing_ = false;
    });
    if (reached)
        co_return std::nullopt;
    co_return last && last->error ? last->error->message : QStringLiteral("no route to the server");
}

QCoro::Task<void> BackupAndSyncWebdavScreen::listFiles()
{
    QPointer<BackupAndSyncWebdavScreen> self(this);
    // Without a connection listing_ is cleared, so that the spinner does not stay up for a listing
    // that cannot run.
    if (!client_) {
        setState([this] { listing_ = false; });
        co_return;
    }
    setState([this] { listing_ = true; });
    auto listing = WebdavUtils::list(*client_);
    const ReturnResult<QStringList> listed = co_await std::move(listing);
    if (!self || !self->mounted())
        co_return;
    // On an error names_ keeps what it held, so the list still shows the earlier files behind the
    // alert.
    setState([this, &listed] {
        listing_ = false;
        if (!listed.error && listed.data) {
            names_ = *listed.data;
            // The names carry their time, so the newest comes first.
            std::sort(names_.begin(), names_.end(), std::greater<>());
        }
    });
    if (listed.error)
        showError(context().texts()->BackupAndSyncWebdavScreen.webdavListFailed() + listed.error->message);
}

QCoro::Task<void> BackupAndSyncWebdavScreen::onTapSettings()
{
    QPointer<BackupAndSyncWebdavScreen> self(this);
    const SettingConfigItemWebDev& webdav = SettingManager::getConfig().webdav;
    // The page works on a copy, so leaving it without confirming does not change the saved
    // settings.
    auto draft = std::make_shared<WebdavDraft>(WebdavDraft{webdav.url, webdav.user, webdav.password});
    auto opened = GroupScreen::open(
        context(), OnlineRoutes::webdavSettingsPage, kWebdavTitle,
        [draft](PageContext page, GroupScreen::Refresh) { return webdavSettingsGroups(page, draft); },
        [self, draft](PageContext page) { return confirmAndLogIn(self, page, draft); });
    const std::optional<QVariant> result = co_await std::move(opened);
    if (!self || !self->mounted())
        co_return;
    // Anything but true means the page was left unconfirmed; if the settings are then still
    // incomplete, there is nothing to connect to and the screen closes.
    if (result && result->toBool()) {
        // Logged in by the page itself; "Reset" empties the settings, and the connect then closes this.
        if (self->client_ && webdavSettingsComplete())
            self->listFiles();
        else
            self->connectAndList();
    } else if (!webdavSettingsComplete() && self->navigator()) {
        self->navigator()->close(self);
    }
}

QCoro::Task<void> BackupAndSyncWebdavScreen::onTapBackup()
{
    QPointer<BackupAndSyncWebdavScreen> self(this);
    // uploading_ keeps a second tap from starting another upload while the first runs.
    if (!client_ || uploading_)
        co_return;
    // A copy, since a visit to the settings page can reset client_ while the archive is being
    // written.
    const WebdavConnection client = *client_;
    setState([this] { uploading_ = true; });
    const QString name = BackupAndSyncUtils::getZipFileName();
    const QString path = QDir(PathUtils::cacheDir()).filePath(name);
    QDir().mkpath(PathUtils::cacheDir());
    try {
        auto writing = ServerManager::backupToZip([self] { return self && self->mounted(); }, path);
        const std::optional<ReturnResultError> made = co_await std::move(writing);
        // The archive in the cache folder is temporary: every way out from here deletes it, also
        // when the screen has closed.
        if (!self || !self->mounted()) {
            FileUtils::deletePath(path);
            co_return;
        }
        if (made) {
            FileUtils::deletePath(path);
            self->setState([self] { self->uploading_ = false; });
            self->showError(made->message);
            co_return;
        }
        auto uploading = WebdavUtils::upload(client, path, name);
        const std::optional<ReturnResultError> sent = co_await std::move(uploading);
        // Deleted before the result is looked at, since neither outcome needs the file any more.
        FileUtils::deletePath(path);
        if (!self || !self->mounted())
            co_return;
        self->setState([self] { self->uploading_ = false; });
        if (sent) {
            self->showError(sent->message);
            co_return;
        }
        // Asks the server again, so the list shows what is stored there now.
        auto listing = self->listFiles();
        co_await std::move(listing);
    } catch (const std::exception& error) {
        FileUtils::deletePath(path);
        // uploading_ must go back to false here too, or the button would stay hidden and further
        // uploads would be ignored.
        if (self && self->mounted()) {
            self->setState([self] { self->uploading_ = false; });
            self->showError(QString::fromUtf8(error.what()));
        }
    }
}

// Fetches the archive into the cache folder, restores it and then deletes the copy. The name is
// taken by value because the signal's argument may be gone after the first wait.
QCoro::Task<void> BackupAndSyncWebdavScreen::onTapDownload(QString name)
{
    QPointer<BackupAndSyncWebdavScreen> self(this);
    if (!client_)
        co_return;
    QDir().mkpath(PathUtils::cacheDir());
    // A name of our own: what the server calls the file never becomes a local path.
    const QString path = QDir(PathUtils::cacheDir()).filePath(BackupAndSyncUtils::getZipFileName());
    auto downloading = WebdavUtils::download(*client_, path, name);
    const std::optional<ReturnResultError> error = co_await std::move(downloading);
    if (!self || !self->mounted()) {
        FileUtils::deletePath(path);
        co_return;
    }
    if (error) {
        self->showError(error->message);
        co_return;
    }
    // With true the user is asked which stores to take; the automatic backup screen passes false
    // and takes the archive whole.
    auto restoring = BackupGroupHelper::backupRestoreFromZip(self->context(), path, true);
    co_await std::move(restoring);
    FileUtils::deletePath(path);
}

QCoro::Task<void> BackupAndSyncWebdavScreen::onTapDelete(QString name)
{
    QPointer<BackupAndSyncWebdavScreen> self(this);
    if (!client_)
        co_return;
    auto removing = WebdavUtils::remove(*client_, name);
    const std::optional<ReturnResultError> error = co_await std::move(removing);
    if (!self || !self->mounted())
        co_return;
    // A refused removal leaves names_ alone; after a success the list is fetched again rather than
    // edited here.
    if (error) {
        self->showError(error->message);
        co_return;
    }
    auto listing = self->listFiles();
    co_await std::move(listing);
}
