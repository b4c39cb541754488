/*
 * Lists the keys of a shared list of pairs as rows and changes those pairs in place, with one
 * screen for keys that own a list of values and one for keys with a single value. Adding and
 * editing run as static coroutines that wait for a dialog or another screen, and what a dialog
 * returns is applied inside setState. A screen may be gone by the time its dialog answers, so its
 * state is checked again before it is touched. The busy_ flag spans that wait.
 */
#include "settings_kit/map_string_add_screens.h"

#include "i18n/translations.h"
#include "settings_kit/list_add_screen.h"
#include "settings_kit/settings_kit_routes.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"

namespace {

// Trimming serves the test only: "   " is refused, while " a " passes and is handed on with its
// spaces.
bool mapEditorAcceptsText(const QString& text)
{
    return !text.trimmed().isEmpty();
}

QCoro::Task<std::optional<QString>> askMapEditorText(PageContext context, QString title, QString initial,
                                                     QString label)
{
    TextInputOptions input;
    input.label = std::move(label);
    input.validator = mapEditorAcceptsText;
    co_return co_await DialogUtils::showTextInputDialog(context, std::move(title), std::move(initial), input);
}

}  // namespace

// The base class is initialised before options_, so the title is read before the options are moved
// from. A null list is replaced by an empty one, which lets the other methods dereference it
// unchecked; edits then stay within this screen.
MapStringAndListAddScreen::MapStringAndListAddScreen(Options options)
    : GenericEditorScreen(options.title, Icon::add), options_(std::move(options))
{
    setObjectName(QStringLiteral("MapStringAndListAddScreen"));
    if (!options_.list)
        options_.list = std::make_shared<QList<MapStringAndListPair>>();
}

QCoro::Task<void> MapStringAndListAddScreen::open(PageContext from, Options options)
{
    if (!from.mounted() || !from.navigator())
        co_return;
    co_await from.navigator()->push(new MapStringAndListAddScreen(std::move(options)),
                                    SettingsKitRoutes::mapStringAndListAddScreen);
}

// Row n stands for pair n, the correspondence that removal and value editing rely on when they
// take a row as a list index.
QStringList MapStringAndListAddScreen::rowTexts() const
{
    QStringList keys;
    keys.reserve(options_.list->size());
    for (const auto& pair : *options_.list)
        keys.append(pair.key);
    return keys;
}

void MapStringAndListAddScreen::rowTapped(int row, const QString&)
{
    editValues(this, row);
}

void MapStringAndListAddScreen::removeTapped(int row, const QString&)
{
    // The bound is tested inside the state change, against the list as it is at that moment, so a
    // row past the end removes nothing.
    setState([this, row] {
        if (row < options_.list->size())
            options_.list->removeAt(row);
    });
}

void MapStringAndListAddScreen::actionTapped()
{
    addKey(this);
}

// Static, with a QPointer in place of this: the coroutine outlives the tap that started it, and
// the pointer turns null if the screen is destroyed while the dialog is open.
QCoro::Task<void> MapStringAndListAddScreen::addKey(QPointer<MapStringAndListAddScreen> self)
{
    if (!self || self->busy_)
        co_return;
    // Set before the first suspension, so a second tap on add returns at the check above instead
    // of stacking another dialog.
    self->busy_ = true;
    const PageContext context = self->context();
    const QString title =
        self->options_.keyTitle.isEmpty() ? context.texts()->meta.add() : self->options_.keyTitle;
    const auto key = co_await askMapEditorText(context, title, QString(), self->options_.keyHint);
    if (!self || !context.mounted())
        co_return;
    self->busy_ = false;
    // A dismissed dialog has no value and is treated like an empty key. The flag is already down
    // here, so add works again after either.
    if (!key || key->isEmpty())
        co_return;
    // Compared after the dialog closes, against the list as it then stands. The match is exact and
    // case-sensitive: with "Host" present, a second "Host" is dropped but "host" is added.
    for (const auto& pair : *self->options_.list)
        if (pair.key == *key)
            co_return;
    self->setState([self, k = *key] {
        self->options_.list->append(MapStringAndListPair{k, std::make_shared<QStringList>()});
    });
}

QCoro::Task<void> MapStringAndListAddScreen::editValues(QPointer<MapStringAndListAddScreen> self, int row)
{
    if (!self || row >= self->options_.list->size())
        co_return;
    // A reference, not a copy, so that a value list created below is stored in the caller's pair.
    // The editor shares that same list through the pointer, and its edits need no copying back.
    MapStringAndListPair& pair = (*self->options_.list)[row];
    if (!pair.values)
        pair.values = std::make_shared<QStringList>();
    ListAddScreen::Options values{.title = pair.key,
                                  .list = pair.values,
                                  .invalidSet = {},
                                  .addTitle = self->options_.valueTitle,
                                  .addHint = self->options_.valueHint,
                                  .customAdd = {},
                                  .obscureText = false};
    // The keys need no redraw afterwards: the values are not shown here.
    co_await ListAddScreen::open(self->context(), pair.key, std::move(values));
}

// The pointer is shared with the caller, so edits show up in the caller's pairs at once. A null
// one gets a private empty list.
MapStringAndStringAddScreen::MapStringAndStringAddScreen(QString title, MapStringAndStringPairs list)
    : GenericEditorScreen(std::move(title), Icon::add), list_(std::move(list))
{
    setObjectName(QStringLiteral("MapStringAndStringAddScreen"));
    if (!list_)
        list_ = std::make_shared<QList<std::pair<QString, QString>>>();
}

QCoro::Task<void> MapStringAndStringAddScreen::open(PageContext from, QString title,
                                                    MapStringAndStringPairs list)
{
    if (!from.mounted() || !from.navigator())
        co_return;
    co_await from.navigator()->push(new MapStringAndStringAddScreen(std::move(title), std::move(list)),
                                    SettingsKitRoutes::mapStringAndStringAddScreen);
}

QStringList MapStringAndStringAddScreen::rowTexts() const
{
    QStringList keys;
    keys.reserve(list_->size());
    for (const auto& pair : *list_)
        keys.append(pair.first);
    return keys;
}

void MapStringAndStringAddScreen::rowTapped(int, const QString& key)
{
    // The key is passed on rather than the row, because the pair is looked up again after the
    // dialog and a row number could by then mean another pair.
    editValue(this, key);
}

void MapStringAndStringAddScreen::removeTapped(int row, const QString&)
{
    setState([this, row] {
        if (row < list_->size())
            list_->removeAt(row);
    });
}

void MapStringAndStringAddScreen::actionTapped()
{
    addKey(this);
}

QCoro::Task<void> MapStringAndStringAddScreen::addKey(QPointer<MapStringAndStringAddScreen> self)
{
    if (!self || self->busy_)
        co_return;
    self->busy_ = true;
    const PageContext context = self->context();
    const auto key = co_await askMapEditorText(context, context.texts()->meta.add(), QString(), QString());
    if (!self || !context.mounted())
        co_return;
    self->busy_ = false;
    if (!key || key->isEmpty())
        co_return;
    for (const auto& pair : *self->list_)
        if (pair.first == *key)
            co_return;
    self->setState([self, k = *key] { self->list_->append({k, QString()}); });
}

// The key is taken by value: it has to survive in the coroutine until the dialog closes. Reading
// and writing both stop at the first pair with that key, so the text offered and the text replaced
// belong to the same pair.
QCoro::Task<void> MapStringAndStringAddScreen::editValue(QPointer<MapStringAndStringAddScreen> self,
                                                         QString key)
{
    if (!self || self->busy_)
        co_return;
    QString current;
    for (const auto& pair : *self->list_)
        if (pair.first == key) {
            current = pair.second;
            break;
        }
    self->busy_ = true;
    const PageContext context = self->context();
    const auto value = co_await askMapEditorText(context, key, current, QString());
    if (!self || !context.mounted())
        co_return;
    self->busy_ = false;
    // Cancelling or an empty answer leaves the stored value as it was.
    if (!value || value->isEmpty())
        co_return;
    // The pair may have gone while the dialog was open: then the value is dropped.
    self->setState([self, key, v = *value] {
        for (auto& pair : *self->list_)
            if (pair.first == key) {
                pair.second = v;
                break;
            }
    });
}
