/*
 * Supplies a generic editor screen with the rows of a string list and the reactions to taps on
 * them. The list is held through a shared pointer, so appends and removals made inside `setState`
 * reach the caller directly, while a tapped entry travels back as the result of the awaited push.
 * Adding is a coroutine that awaits a dialog or the caller's own producer and then checks that the
 * screen still exists before it touches the list.
 */
#include "settings_kit/list_add_screen.h"

#include "i18n/translations.h"
#include "settings_kit/settings_kit_routes.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"

namespace {

// Trims only for the test: "  " is refused, while " a" passes and is stored with its blank.
bool listEditorAcceptsText(const QString& text)
{
    return !text.trimmed().isEmpty();
}

}  // namespace

ListAddScreen::ListAddScreen(Options options) : ListAddScreen(std::move(options), true)
{
}

// The base is initialised before `options_`, so `options.title` is still intact when it is read
// here.
ListAddScreen::ListAddScreen(Options options, bool canAdd)
    : GenericEditorScreen(options.title, canAdd ? std::optional(Icon::add) : std::nullopt),
      options_(std::move(options))
{
    setObjectName(canAdd ? QStringLiteral("ListAddScreen") : QStringLiteral("ListRemoveScreen"));
    // The other methods dereference the list unchecked, so a null one is replaced by an empty
    // list.
    if (!options_.list)
        options_.list = std::make_shared<QStringList>();
}

QString ListAddScreen::routSettings(const QString& id)
{
    return SettingsKitRoutes::listAddScreenPrefix + id;
}

QCoro::Task<std::optional<QVariant>> ListAddScreen::open(PageContext from, QString id, Options options)
{
    if (!from.mounted() || !from.navigator())
        co_return std::nullopt;
    co_return co_await from.navigator()->push(new ListAddScreen(std::move(options)), routSettings(id));
}

QStringList ListAddScreen::rowTexts() const
{
    return *options_.list;
}

// Answers either no flags at all, when the invalid set is empty, or one flag per text in the same
// order.
QList<bool> ListAddScreen::invalidRows(const QStringList& texts) const
{
    QList<bool> invalid;
    if (options_.invalidSet.isEmpty())
        return invalid;
    invalid.reserve(texts.size());
    for (const QString& text : texts)
        invalid.append(options_.invalidSet.contains(text));
    return invalid;
}

void ListAddScreen::rowTapped(int, const QString& text)
{
    if (navigator())
        navigator()->close(this, QVariant(text));
}

void ListAddScreen::removeTapped(int, const QString& text)
{
    // The first equal entry goes, whichever of two equal rows was tapped.
    setState([this, text] { options_.list->removeOne(text); });
}

void ListAddScreen::actionTapped()
{
    add(this);
}

// Static with a guarded pointer, because the screen can be destroyed while the coroutine is
// suspended.
QCoro::Task<void> ListAddScreen::add(QPointer<ListAddScreen> self)
{
    // One add at a time: a second tap while the dialog or the producer runs would ask twice.
    if (!self || self->adding_)
        co_return;
    self->adding_ = true;
    const PageContext context = self->context();
    std::optional<QString> result;
    if (self->options_.customAdd) {
        // A local copy keeps the producer and its captures alive even if the screen goes away
        // during the wait.
        const auto producer = self->options_.customAdd;
        result = co_await producer(context);
    } else {
        const auto texts = context.texts();
        const QString title = self->options_.addTitle.isEmpty() ? texts->meta.add() : self->options_.addTitle;
        TextInputOptions input;
        input.label = self->options_.addHint;
        // Applies to the dialog only; a text from `customAdd` is not checked for blanks.
        input.validator = listEditorAcceptsText;
        input.obscure = self->options_.obscureText;
        auto dialog = DialogUtils::showTextInputDialog(context, title, QString(), input);
        result = co_await std::move(dialog);
    }
    if (!self || !context.mounted())
        co_return;
    // Cleared before the result is judged, so a cancelled or duplicate add still permits the next
    // one.
    self->adding_ = false;
    if (!result || self->options_.list->contains(*result))
        co_return;
    self->setState([self, text = *result] { self->options_.list->append(text); });
}

// Passing false for `canAdd` leaves out the add icon; tapping and removing are inherited.
ListRemoveScreen::ListRemoveScreen(QString title, std::shared_ptr<QStringList> list, QSet<QString> invalidSet)
    : ListAddScreen(Options{.title = std::move(title),
                            .list = std::move(list),
                            .invalidSet = std::move(invalidSet),
                            .addTitle = {},
                            .addHint = {},
                            .customAdd = {},
                            .obscureText = false},
                    false)
{
}

QString ListRemoveScreen::routSettings()
{
    return SettingsKitRoutes::listRemoveScreen;
}

QCoro::Task<std::optional<QVariant>> ListRemoveScreen::open(PageContext from, QString title,
                                                            std::shared_ptr<QStringList> list,
                                                            QSet<QString> invalidSet)
{
    if (!from.mounted() || !from.navigator())
        co_return std::nullopt;
    co_return co_await from.navigator()->push(
        new ListRemoveScreen(std::move(title), std::move(list), std::move(invalidSet)), routSettings());
}
