/*
 * Lets the user import a profile from a local file: pick the file, name it, set the filter and two
 * switches, then save. Choices are kept in members and reach the widgets through setState and
 * render, apart from the remark, which lives in its text field and is read on save. Saving checks
 * the input, marks the screen busy, hands the work to ServerManager, then either reports the
 * result and closes or shows the error. Dialogs, file picker and import are awaited, so a QPointer
 * taken beforehand tells whether the screen still exists before its members are touched again.
 */
#include "screens/profiles/add_profile_by_import_from_file_screen.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/app_flags.h"
#include "i18n/translations.h"
#include "screens/profiles/file_picker.h"
#include "screens/profiles/profile_form_parts.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/setting_rows.h"
#include "stores/server_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"
#include "ui/text_field_ex.h"

namespace {

// Compared with the trimmed text in UTF-16 units: 32 pass and 33 are refused, and a character that
// needs a surrogate pair, such as many emoji, counts as two.
constexpr int kFileImportMaxRemark = 32;

AlertOptions fileImportErrorAlert()
{
    return AlertOptions{.showCopy = true, .showFAQ = true, .withVersion = true};
}

// The parameter lives in the coroutine's own frame, so it does not depend on the row callback that
// started it. The check covers a tap that arrives after the screen is gone.
QCoro::Task<> fileImportFilter(QPointer<AddProfileByImportFromFileScreen> screen)
{
    if (!screen)
        co_return;
    auto picked = screen->onTapFilter();
    co_await std::move(picked);
}

}  // namespace

AddProfileByImportFromFileScreen::AddProfileByImportFromFileScreen()
{
    setObjectName(QStringLiteral("AddProfileByImportFromFileScreen"));
}

void AddProfileByImportFromFileScreen::setupUi()
{
    header_ = new PageHeader(this);
    auto* actions = new QWidget;
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    // Save button and spinner share the header's action slot; render shows exactly one of them,
    // depending on busy_.
    save_ = ProfileFormParts::saveButton(actions);
    connect(save_, &QToolButton::clicked, this, [this] { onAdd(); });
    progress_ = new CircularProgressIndicator(actions);
    progress_->setObjectName(QStringLiteral("addProgress"));
    progress_->setFixedSize(24, 24);
    progress_->hide();
    actionRow->addWidget(save_);
    actionRow->addWidget(progress_);
    header_->setAction(actions);
    QVBoxLayout* layout = PageBody::stack(this, header_);

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 0, 12, 12);
    column->setSpacing(8);
    options_ = new GroupPageView(body);
    options_->setObjectName(QStringLiteral("fileImportOptions"));
    column->addWidget(options_);
    choose_ = new QPushButton(body);
    choose_->setObjectName(QStringLiteral("chooseFileButton"));
    choose_->setMinimumHeight(36);
    // The returned task is not kept: a QCoro task starts at once and runs on without an awaiter.
    // The save button is connected the same way.
    connect(choose_, &QPushButton::clicked, this, [this] { onPressChooseFile(); });
    column->addWidget(choose_);
    path_ = new QLabel(body);
    path_->setObjectName(QStringLiteral("filePath"));
    path_->setWordWrap(true);
    RenderUtils::setColorRole(path_, ColorRole::muted);
    column->addWidget(path_);
    remarkLabel_ = new QLabel(body);
    column->addWidget(remarkLabel_);
    remark_ = new TextFieldEx(body);
    remark_->setObjectName(QStringLiteral("remarkField"));
    column->addWidget(remark_);
    column->addStretch(1);
    layout->addWidget(body, 1);
}

void AddProfileByImportFromFileScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.addProfile());
    RenderUtils::setVisible(save_, !busy_);
    RenderUtils::setVisible(progress_, busy_);
    RenderUtils::setToolTip(save_, texts->meta.save());
    RenderUtils::setText(choose_, texts->meta.fileChoose());
    // Native separators are for display only; filePath_ itself is what the import receives.
    RenderUtils::setText(path_, QDir::toNativeSeparators(filePath_));
    RenderUtils::setVisible(path_, !filePath_.isEmpty());
    RenderUtils::setText(remarkLabel_, texts->meta.remark());
    RenderUtils::setPlaceholderText(remark_, texts->meta.required());
    // Rebuilt on each render so that the switches show the current member values.
    options_->setGroups(getGroupOptions());
}

QList<GroupItem> AddProfileByImportFromFileScreen::getGroupOptions()
{
    const auto texts = context().texts();
    QPointer<AddProfileByImportFromFileScreen> self(this);
    auto filter =
        GroupItemShapes::push(texts->meta.filter(), QString(), [self] { return fileImportFilter(self); });
    auto keep = GroupItemShapes::toggle(
        texts->diversionRulesKeep(), keepDiversionRules_, GroupCallbacks::now<bool>([self](bool on) {
            if (self)
                self->setState([self, on] { self->keepDiversionRules_ = on; });
        }));
    keep.switchOptions->tips = texts->ispDiversionTips();
    auto autoRemove =
        GroupItemShapes::toggle(texts->meta.profileEditTestLatencyAutoRemove(), testLatencyAutoRemove_,
                                GroupCallbacks::now<bool>([self](bool on) {
                                    if (self)
                                        self->setState([self, on] { self->testLatencyAutoRemove_ = on; });
                                }));
    autoRemove.switchOptions->tips = texts->meta.profileEditTestLatencyAutoRemoveTips();
    return {GroupItem{.options = {filter, keep, autoRemove}}};
}

QCoro::Task<> AddProfileByImportFromFileScreen::onTapFilter()
{
    QPointer<AddProfileByImportFromFileScreen> self(this);
    auto pick = ProfileFormParts::pickProxyFilter(context(), proxyFilter_);
    // No value means that nothing was picked, and the current filter then stays in place.
    const std::optional<ProxyFilter> picked = co_await std::move(pick);
    // A new filter object: a stored one is replaced only by a save.
    if (self && picked)
        self->setState([self, picked] { self->proxyFilter_ = *picked; });
}

QCoro::Task<> AddProfileByImportFromFileScreen::onPressChooseFile()
{
    QPointer<AddProfileByImportFromFileScreen> self(this);
    auto pick = FilePicker::pickFile(this, kExtensions);
    const std::optional<QString> picked = co_await std::move(pick);
    if (!self || !picked)
        co_return;
    filePath_ = *picked;
    // Only an empty remark is filled in: after picking a.json and then b.json the path changes,
    // but the remark stays a.json.
    if (remark_->text().isEmpty())
        remark_->setText(QFileInfo(*picked).fileName());
    // The path was assigned directly above, so this call is what brings it on screen.
    setState();
}

QCoro::Task<> AddProfileByImportFromFileScreen::onAdd()
{
    QPointer<AddProfileByImportFromFileScreen> self(this);
    // Stops a second save while an import is still running.
    if (busy_)
        co_return;
    const auto texts = context().texts();
    const QString remark = remark_->text().trimmed();
    // The checks run in order and only the first failure is reported. They come before busy_ is
    // set, so returning early leaves nothing to undo.
    QString refusal;
    if (remark.isEmpty())
        refusal = texts->meta.remarkCannotEmpty();
    else if (remark.size() > kFileImportMaxRemark)
        refusal = texts->meta.remarkTooLong();
    else if (ServerManager::hasGroupByRemark(remark))
        refusal = texts->meta.remarkExist();
    else if (ServerManager::hasGroupByUrlOrPath(filePath_))
        refusal = texts->meta.profileExists();
    if (!refusal.isEmpty()) {
        auto alert = DialogUtils::showAlertDialog(context(), refusal);
        co_await std::move(alert);
        co_return;
    }
    // A file far larger than any profile would be read whole before the format is even known.
    const QFileInfo info(filePath_);
    // A file of exactly the limit passes. The shift by 20 divides by 1,048,576, turning bytes into
    // whole megabytes for the message.
    if (info.isFile() && info.size() > kMaxFileBytes) {
        const QString error =
            QStringLiteral("load failed: the file is larger than %1 MB").arg(kMaxFileBytes >> 20);
        auto alert = DialogUtils::showAlertDialog(context(), texts->meta.addFailed({.p = error}),
                                                  fileImportErrorAlert());
        co_await std::move(alert);
        co_return;
    }
    setState([this] { busy_ = true; });
    // Lives in the coroutine frame, so the pointer passed to the import stays valid across the
    // wait.
    ImportOutcome outcome;
    const QString fileName = info.fileName();
    auto added = ServerManager::addLocalConfig(remark, filePath_, proxyFilter_, keepDiversionRules_,
                                               testLatencyAutoRemove_, &outcome);
    const std::optional<ReturnResultError> error = co_await std::move(added);
    // Comes before the check on the screen, so a finished import is still flagged for reload when
    // the user has left the page meanwhile.
    if (!error)
        SettingChange::flag(SettingEffect::reload);
    if (!self || !self->mounted())
        co_return;
    setState([this] { busy_ = false; });
    if (!error) {
        auto alert = ProfileFormParts::showAdded(context(), outcome, fileName);
        co_await std::move(alert);
        // Checked again because the screen can go away while the result dialog is open.
        if (self && self->mounted() && self->navigator())
            self->navigator()->close(self);
        co_return;
    }
    // On failure the page stays open with path, remark and switches as they were, so the user can
    // try again.
    auto alert = DialogUtils::showAlertDialog(context(), texts->meta.addFailed({.p = error->message}),
                                              fileImportErrorAlert());
    co_await std::move(alert);
}
