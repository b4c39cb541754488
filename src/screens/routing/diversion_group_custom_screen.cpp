/*
 * Shows the custom groups as a list of names and lets the user add, rename, delete, reorder,
 * import and export them. The groups live in ServerManager's custom set; names_ is a copy of their
 * names in list order, used to turn a tapped row into a name. Each change goes into the set first,
 * then the list is refreshed and setState repaints. Adding and renaming save at once, while
 * deleting and reordering only mark the data dirty and leave the writing to dispose. Presets and
 * imports both pass through openChecklist, which rebuilds the list once the checklist page has
 * closed.
 */
#include "screens/routing/diversion_group_custom_screen.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "foundation/app_flags.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/json_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "screens/routing/routing_name_list.h"
#include "screens/routing/routing_routes.h"
#include "stores/diversion_custom_rules.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/file_dialogs.h"
#include "ui/glyph_button.h"
#include "ui/navigator.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"

#include <nlohmann/json.hpp>

namespace {

// Fetched anew for each use instead of being kept in the page, so the code works on the set that
// ServerManager holds at that moment.
ServerDiversionGroupItemPtr customSet()
{
    return ServerManager::getDiversionCustomGroup();
}

// Puts the shared list itself in index order. The sort is stable, so groups with equal indexes
// keep their present order.
void sortCustomGroups()
{
    auto& groups = customSet()->groups;
    std::stable_sort(
        groups.begin(), groups.end(),
        [](const DiversionRulesGroupPtr& a, const DiversionRulesGroupPtr& b) { return a->index < b->index; });
}

// The name is the key for a group, and null means that no group has it. nameRefusal hands the
// names in use to the check on typed names.
DiversionRulesGroupPtr customGroupNamed(const QString& name)
{
    for (const auto& group : customSet()->groups)
        if (group->name == name)
            return group;
    return nullptr;
}

AlertOptions fullAlert()
{
    return AlertOptions{.showCopy = true, .showFAQ = true, .withVersion = true};
}

// One entry of the more sheet: closes the sheet with its number.
QPushButton* sheetEntry(QWidget* body, Icon icon, const QString& text, const QString& name, int number)
{
    auto* entry = new QPushButton(text, body);
    entry->setObjectName(name);
    entry->setFlat(true);
    entry->setMinimumHeight(46);
    // The icon is drawn once, in the button text colour and for the pixel ratio that the body has
    // at this moment.
    entry->setIcon(QIcon(
        IconSet::pixmap(icon, 22, body->palette().color(QPalette::ButtonText), body->devicePixelRatioF())));
    entry->setIconSize({22, 22});
    // The navigator is looked up at the click, because the body is not yet in a sheet when the
    // entry is built. The number travels back as the sheet's result.
    QObject::connect(entry, &QPushButton::clicked, entry, [entry, number] {
        if (auto* nav = Navigator::navigatorOf(entry))
            nav->close(entry, QVariant(number));
    });
    return entry;
}

}  // namespace

// The row text is the name itself, so the model gets a function that returns its input. Without
// options, onTapItem shows all fields.
DiversionGroupCustomScreen::DiversionGroupCustomScreen(std::optional<DiversionGroupCustomEditOptions> options)
    : options_(std::move(options)), model_([](const QString& name) { return name; })
{
    setObjectName(QStringLiteral("DiversionGroupCustomScreen"));
}

void DiversionGroupCustomScreen::setupUi()
{
    header_ = new PageHeader(this);
    auto* more = new GlyphButton(Icon::more, 24);
    more->setObjectName(QStringLiteral("moreButton"));
    more->setFixedSize(50, 30);
    connect(more, &QToolButton::clicked, this, [this] { onTapMore(); });
    header_->setAction(more);
    QVBoxLayout* layout = PageBody::stack(this, header_);
    tip_ = new QLabel(this);
    tip_->setObjectName(QStringLiteral("addTip"));
    tip_->setWordWrap(true);
    tip_->setContentsMargins(16, 4, 16, 8);
    RenderUtils::setColorRole(tip_, ColorRole::muted);
    layout->addWidget(tip_);
    list_ = new RoutingNameListView(this);
    list_->setObjectName(QStringLiteral("customGroupList"));
    list_->setDoubleTapEnabled(true);
    list_->setReorderable(true);
    list_->setModel(&model_);
    // The list reports row numbers, and names_ turns them into names. The test skips a row beyond
    // the end of the current names.
    connect(list_, &RoutingNameListView::rowTapped, this, [this](int row) {
        if (row < names_.size())
            onTapItem(names_.at(row));
    });
    connect(list_, &RoutingNameListView::doubleTapped, this, [this](int row) {
        if (row < names_.size())
            onTapModifyName(names_.at(row));
    });
    connect(list_, &RoutingNameListView::removeTapped, this, [this](int row) {
        if (row < names_.size())
            onTapDel(names_.at(row));
    });
    connect(list_, &RoutingNameListView::reorderRequested, this, &DiversionGroupCustomScreen::onReorder);
    layout->addWidget(list_, 1);
}

// First fill of names_ and the model. Later changes refresh them by themselves.
void DiversionGroupCustomScreen::initState()
{
    buildData();
}

void DiversionGroupCustomScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.diversionCustomGroup());
    // The button is found by the object name given in setupUi. If the two names differ, the lookup
    // returns null and this call crashes.
    header_->findChild<QToolButton*>(QStringLiteral("moreButton"))->setToolTip(texts->meta.more());
    RenderUtils::setText(tip_, texts->diversionCustomGroupAddTips());
}

void DiversionGroupCustomScreen::dispose()
{
    // Deleting and reordering do not write the configuration themselves, so it is written here
    // when the page goes away with the dirty flag up.
    if (AppFlags::serverDirty)
        ServerManager::saveDiversionGroupConfig();
}

// Copies the names in the set's own order, so a changed index needs sortCustomGroups first. It
// does not repaint; callers follow it with setState.
void DiversionGroupCustomScreen::buildData()
{
    names_.clear();
    for (const auto& group : customSet()->groups)
        names_.append(group->name);
    model_.setRows(names_);
}

// Gives the reason why a name cannot be used, or nullopt when it is accepted.
std::optional<QString> DiversionGroupCustomScreen::nameRefusal(const QString& typed)
{
    QStringList taken;
    for (const auto& group : customSet()->groups)
        taken.append(group->name);
    // Names are compared without the blanks around them too, so two groups never look alike in the
    // name-keyed list.
    return routingNameRefusal(typed, taken, true);
}

TextInputOptions DiversionGroupCustomScreen::nameInputOptions()
{
    TextInputOptions options;
    QPointer<DiversionGroupCustomScreen> self(this);
    // The lambda holds the page weakly, since the dialog may outlive it. The verdict is still
    // given without the page, and only the alert is left out.
    options.validator = [self](const QString& text) {
        const std::optional<QString> refusal = nameRefusal(text);
        if (refusal && self && self->mounted())
            DialogUtils::showAlertDialog(self->context(), *refusal);
        return !refusal;
    };
    return options;
}

QCoro::Task<> DiversionGroupCustomScreen::onTapItem(QString name)
{
    Navigator* nav = navigator();
    if (!nav)
        co_return;
    // The editor gets the name and not the group, and looks the group up again itself.
    const DiversionGroupCustomEditArgs args{name,
                                            options_.value_or(DiversionGroupCustomEditOptions::allFields())};
    // The editor saves by itself; the list stays as it is.
    nav->push(RoutingRoutes::diversionGroupCustomEditScreen, args);
}

QCoro::Task<> DiversionGroupCustomScreen::onTapAddCustom()
{
    QPointer<DiversionGroupCustomScreen> self(this);
    const auto texts = context().texts();
    auto input =
        DialogUtils::showTextInputDialog(context(), texts->meta.remark(), QString(), nameInputOptions());
    const std::optional<QString> name = co_await std::move(input);
    if (!self || !self->mounted() || !name)
        co_return;
    // The set is fetched after the dialog has closed, so the count used below for the index is
    // current.
    const ServerDiversionGroupItemPtr custom = customSet();
    auto group = std::make_shared<DiversionRulesGroup>();
    group->name = *name;
    group->groupid = custom->groupid;
    // The count serves as the new index: with groups at 0, 1 and 2 the new one gets 3. Deleting
    // does not renumber, so groups at 0 and 2 give the new one a 2 as well, and the stable sort
    // keeps it behind the older one because it was appended last.
    group->index = custom->groups.size();
    custom->groups.append(group);
    sortCustomGroups();
    ServerManager::saveDiversionGroupConfig();
    buildData();
    setState();
}

// The name is taken by value because the coroutine goes on after the tap handler has returned, and
// buildData clears names_ along the way.
QCoro::Task<> DiversionGroupCustomScreen::onTapModifyName(QString name)
{
    QPointer<DiversionGroupCustomScreen> self(this);
    const auto texts = context().texts();
    auto input = DialogUtils::showTextInputDialog(context(), texts->meta.remark(), name, nameInputOptions());
    const std::optional<QString> renamed = co_await std::move(input);
    if (!self || !self->mounted() || !renamed)
        co_return;
    // Looked up only after the dialog, since the group may have gone while it was open.
    const DiversionRulesGroupPtr group = customGroupNamed(name);
    if (!group)
        co_return;
    // A setting in use refers to its group by group id and name. It has to follow the rename, or
    // it would point to a name that no longer exists. The first match is changed, and saveUse runs
    // only when there is one.
    for (const auto& setting : ServerManager::getUse().diversion_group) {
        if (setting->diversion_groupid == QLatin1String(DiversionGroupConfig::kCustomGroupId) &&
            setting->diversion_name == name) {
            setting->diversion_name = *renamed;
            ServerManager::saveUse();
            break;
        }
    }
    // The index stays the same, so the renamed group keeps its place and no sort is needed.
    group->name = *renamed;
    ServerManager::saveDiversionGroupConfig();
    buildData();
    setState();
}

QCoro::Task<> DiversionGroupCustomScreen::onTapDel(QString name)
{
    QPointer<DiversionGroupCustomScreen> self(this);
    const auto texts = context().texts();
    auto confirm = DialogUtils::showConfirmDialog(context(), texts->meta.removeConfirm());
    const std::optional<bool> ok = co_await std::move(confirm);
    // Closing the dialog without an answer counts as a no.
    if (!self || !self->mounted() || !ok.value_or(false))
        co_return;
    const ServerDiversionGroupItemPtr custom = customSet();
    auto& settings = ServerManager::getUse().diversion_group;
    // The first setting in use that refers to this group goes before the group does, so it is not
    // left pointing to a missing name. The loop ends right after removeAt, because the later
    // positions have shifted.
    for (qsizetype i = 0; i < settings.size(); ++i) {
        if (settings[i]->diversion_groupid == custom->groupid && settings[i]->diversion_name == name) {
            settings.removeAt(i);
            break;
        }
    }
    const auto at = std::find_if(custom->groups.begin(), custom->groups.end(),
                                 [&](const DiversionRulesGroupPtr& g) { return g->name == name; });
    // The group may already have gone while the question was open, and then there is nothing to
    // erase or repaint.
    if (at == custom->groups.end())
        co_return;
    custom->groups.erase(at);
    sortCustomGroups();
    // Only marks the change. Unlike adding and renaming, the configuration is not saved here.
    ServerManager::setDirty(true);
    buildData();
    setState();
}

void DiversionGroupCustomScreen::onReorder(int from, int to)
{
    if (from < 0 || from >= names_.size())
        return;
    const QString moved = names_.takeAt(from);
    // The target counts positions before the row was taken out, so a move down loses one. In A, B,
    // C, D, moving 0 to 3 inserts at 2 and gives B, C, A, D, while moving 3 to 1 inserts at 1 and
    // gives A, D, B, C. The clamp uses the shortened list, whose size is the valid position for
    // appending.
    names_.insert(std::clamp<qsizetype>(from < to ? to - 1 : to, 0, names_.size()), moved);
    // Each group takes its name's position as its index, which closes gaps left by deletions. This
    // relies on unique names, since indexOf finds the first match only.
    for (const auto& group : customSet()->groups)
        group->index = names_.indexOf(group->name);
    sortCustomGroups();
    ServerManager::setDirty(true);
    // names_ already has the new order, so the model can take it without a buildData call.
    model_.setRows(names_);
    setState();
}

QCoro::Task<> DiversionGroupCustomScreen::onTapMore()
{
    QPointer<DiversionGroupCustomScreen> self(this);
    const auto texts = context().texts();
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(sheetEntry(body, Icon::add, texts->meta.add(), QStringLiteral("addEntry"), 1));
    layout->addWidget(sheetEntry(body, Icon::playlistAdd, texts->diversionCustomGroupPreset(),
                                 QStringLiteral("presetEntry"), 2));
    layout->addWidget(
        sheetEntry(body, Icon::fileImport, texts->meta.import_(), QStringLiteral("importEntry"), 3));
    layout->addWidget(
        sheetEntry(body, Icon::fileExport, texts->meta.export_(), QStringLiteral("exportEntry"), 4));
    layout->addStretch(1);
    auto sheet = DialogUtils::showSheet(context(), body);
    const std::optional<QVariant> picked = co_await std::move(sheet);
    if (!self || !self->mounted() || !picked)
        co_return;
    // The numbers must match those given to sheetEntry above. Each action checks for itself
    // whether the page still exists, and nothing touches the page after it returns.
    switch (picked->toInt()) {
        case 1:
            co_await self->onTapAddCustom();
            break;
        case 2:
            co_await self->onTapAddCustom2();
            break;
        case 3:
            co_await self->onTapAddImport();
            break;
        case 4:
            co_await self->onTapExport();
            break;
        default:
            break;
    }
}

QCoro::Task<> DiversionGroupCustomScreen::onTapAddCustom2()
{
    QPointer<DiversionGroupCustomScreen> self(this);
    const QString region = SettingManager::getConfig().region_code.toLower();
    auto preset = DiversionCustomRulesPreset::getPreset(region);
    std::optional<DiversionCustomRules> rules = co_await std::move(preset);
    if (!self || !self->mounted())
        co_return;
    // A region without a preset still opens the checklist, with an empty set of rules.
    auto checklist = openChecklist(context().texts()->diversionCustomGroupPreset(),
                                   rules.value_or(DiversionCustomRules()));
    co_await std::move(checklist);
}

QCoro::Task<> DiversionGroupCustomScreen::openChecklist(QString title, DiversionCustomRules rules)
{
    QPointer<DiversionGroupCustomScreen> self(this);
    if (navigator()) {
        DiversionRulesCustomSetArgs args;
        args.title = title;
        // The rules are moved into shared ownership, so copies of args all refer to the same
        // object.
        args.rules = std::make_shared<DiversionCustomRules>(std::move(rules));
        auto pushed = navigator()->push(RoutingRoutes::diversionRulesCustomSetScreen, args);
        // Waits for the pushed page to finish, so the refresh below sees what happened in the set
        // meanwhile. Without a navigator only the refresh takes place.
        co_await std::move(pushed);
    }
    if (!self || !self->mounted())
        co_return;
    buildData();
    setState();
}

QCoro::Task<> DiversionGroupCustomScreen::onTapAddImport()
{
    QPointer<DiversionGroupCustomScreen> self(this);
    const auto texts = context().texts();
    auto picking = FileDialogs::openFile(context(), texts->meta.import_(), {QStringLiteral("json")});
    const std::optional<QString> path = co_await std::move(picking);
    if (!self || !self->mounted())
        co_return;
    if (path) {
        // suffix gives the part after the last dot, so rules.custom.JSON yields json. A file
        // without a suffix yields an empty string and is turned away below.
        const QString extension = QFileInfo(*path).suffix().remove(QLatin1Char('.')).toLower();
        if (extension != QLatin1String("json")) {
            auto alert =
                DialogUtils::showAlertDialog(context(), texts->meta.fileTypeInvalid({.p = extension}));
            co_await std::move(alert);
            co_return;
        }
        auto reading = DiversionCustomRules::getFromFile(*path);
        ReturnResult<DiversionCustomRules> read = co_await std::move(reading);
        if (!self || !self->mounted())
            co_return;
        // A file that could not be read stops the import here, before a checklist is opened.
        if (read.error) {
            auto alert = DialogUtils::showAlertDialog(context(), read.error->message, fullAlert());
            co_await std::move(alert);
            co_return;
        }
        // The rules that could not come in are named before the others are offered.
        if (!read.data->rejected.isEmpty()) {
            auto alert = DialogUtils::showAlertDialog(context(), read.data->rejected.join(QLatin1Char('\n')),
                                                      fullAlert());
            co_await std::move(alert);
            if (!self || !self->mounted())
                co_return;
        }
        // The rules are moved out of the result, so read.data must not be used after this line.
        auto checklist = openChecklist(texts->meta.import_(), std::move(*read.data));
        co_await std::move(checklist);
        co_return;
    }
    buildData();
    setState();
}

QCoro::Task<> DiversionGroupCustomScreen::onTapExport()
{
    QPointer<DiversionGroupCustomScreen> self(this);
    const auto texts = context().texts();
    auto picking =
        FileDialogs::saveFile(context(), texts->meta.export_(), QStringLiteral("diversion_rules_custom.json"),
                              {QStringLiteral("json")});
    const std::optional<QString> path = co_await std::move(picking);
    if (!self || !self->mounted() || !path)
        co_return;
    // The export is put together after the file has been chosen, so it holds the groups as they
    // are at that moment.
    const QByteArray content = JsonUtils::dump(DiversionCustomRules::exportRules().toJson());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves an existing file as it was.
    QSaveFile file(*path);
    // The three steps run in order and stop at the first failure. After a short write commit is
    // not reached, and the temporary file is discarded.
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        co_return;
    // A full disk raises its own notice; any other failure is said here, so a failed export never
    // looks like a finished one.
    const QString error = *path + QStringLiteral(": ") + file.errorString();
    // True means the user has already been told about the full disk, so a second alert is left
    // out.
    if (ErrorReporterUtils::tryReportNoSpace(error))
        co_return;
    auto alert = DialogUtils::showAlertDialog(context(), error, fullAlert());
    co_await std::move(alert);
}
