/*
 * Builds the modal dialogs and sheets and hands their outcome to the coroutine that awaits them. A
 * dialog function typically checks its context, fills a RouteDialog, connects the buttons to
 * finishWith, sets the texts through a render function and awaits runDialog, which pushes the
 * dialog on the navigator. finishWith closes it through that navigator, and the value given there
 * comes back from the await, with nullopt standing for a dismissal. Alerts also wait their turn,
 * and their FAQ button calls one process-wide handler. Sheets skip RouteDialog and give their body
 * straight to the navigator.
 */
#include "ui/dialog_utils.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <coroutine>
#include <limits>
#include <memory>

#include "foundation/app_platform.h"
#include "foundation/app_version.h"
#include "i18n/locale_settings.h"
#include "ui/breaking_label.h"
#include "ui/circular_progress_indicator.h"
#include "ui/divider.h"
#include "ui/dropdown_button_ex.h"
#include "ui/lasy_rendering_state.h"
#include "ui/navigator.h"
#include "ui/render_utils.h"
#include "ui/route_change.h"
#include "ui/screen_reader.h"
#include "ui/text_field_ex.h"
#include "ui/themes.h"
#include "ui/translation_provider.h"
#include "ui/ui_routes.h"

namespace {

// The content width used below, kDialogWidth - 48, is this less the left and right margins of 24
// that RouteDialog sets: 320 - 48 = 272. A change of those margins has to reach the 48s too.
constexpr int kDialogWidth = 320;
constexpr int kSheetRowPadding = 10;

void announce(const PageContext& context, const QString& text)
{
    ScreenReader::announce(context.window(), text);
}

// Runs `render` now and again after every change of language or theme, for as long as `owner` lives:
// a dialog or sheet that stays open across a switch shows the new texts and look like the screens do.
void renderOnLookChange(QWidget* owner, Themes& themes, std::function<void()> render)
{
    TranslationProvider::install();
    // Both connections call the same function object. Two copies would each keep their own state,
    // and the `first` flag in setRender would still be true in the copy that the first theme
    // change reaches, so that change would skip its resize.
    auto shared = std::make_shared<std::function<void()>>(std::move(render));
    QObject::connect(&TranslationProvider::instance(), &TranslationProvider::changed, owner,
                     [shared] { (*shared)(); });
    QObject::connect(&themes, &Themes::changed, owner, [shared] { (*shared)(); });
    (*shared)();
}

// A dialog that closes through its route, so the navigator's list and the awaiting caller always agree.
class RouteDialog : public QDialog {
public:
    RouteDialog(const PageContext& context, const QString& name)
        : QDialog(context.window()), context_(context)
    {
        setObjectName(name);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(24, 20, 24, 12);
        layout_->setSpacing(12);
    }

    QVBoxLayout* body() const { return layout_; }
    // While false, Escape and a window close do nothing, and the dialog stays until its route is
    // closed. runDialog passes the value on when it pushes the dialog, so it must be set before
    // that.
    bool backDismissible = true;

    // Sets the dialog's texts from the current language, now and after every switch while it is open.
    void setRender(std::function<void(const Translations&)> render)
    {
        // The first run comes from renderOnLookChange itself, before the dialog is shown, and
        // runDialog fits the size after it. From the second run on the size is fitted here.
        renderOnLookChange(this, context_.themes(),
                           [this, render = std::move(render), first = true]() mutable {
                               render(*context_.texts());
                               if (!std::exchange(first, false))
                                   adjustSize();  // a longer text in the new language must not be cut
                           });
    }

    void finishWith(std::optional<QVariant> result)
    {
        // The navigator is looked up at the time of closing; when none is found, the call does
        // nothing.
        if (auto* navigator = Navigator::navigatorOf(this))
            navigator->close(this, std::move(result));
    }

    void reject() override
    {
        if (backDismissible)
            QDialog::reject();
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (backDismissible)
            QDialog::closeEvent(event);
        else
            event->ignore();
    }

private:
    PageContext context_;
    QVBoxLayout* layout_;
};

// An empty text leaves the label hidden, so it takes no room in the layout. A dialog whose title
// depends on the language passes an empty one and lets its render set and show it.
QLabel* addTitle(RouteDialog* dialog, const QString& text)
{
    auto* title = new QLabel(text, dialog);
    title->setObjectName(QStringLiteral("titleLabel"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() + 4);
    // Bold as the page titles, so a title in a script without a bold face is drawn bold too.
    font.setWeight(QFont::Bold);
    title->setFont(font);
    title->setVisible(!text.isEmpty());
    dialog->body()->addWidget(title);
    return title;
}

// Breaks only between words, and a path or an address longer than the dialog at its joints: a file
// name cut at the dialog's edge or an address split after "https://" reads as a different one. The
// alerts that show one carry Copy for the text as written.
QLabel* newMessage(const QString& text, QWidget* parent)
{
    auto* message = new BreakingLabel(text, parent);
    message->setObjectName(QStringLiteral("messageLabel"));
    message->setMinimumWidth(kDialogWidth - 48);
    message->setMaximumWidth(2 * kDialogWidth);
    return message;
}

QLabel* addMessage(RouteDialog* dialog, const QString& text)
{
    auto* message = newMessage(text, dialog);
    dialog->body()->addWidget(message);
    return message;
}

// The alert's message: as tall as its text while the window has room, then scrolled, so a long error
// never pushes the buttons out of the window.
class MessageScroll : public QScrollArea {
public:
    MessageScroll(QWidget* parent, QLabel* message) : QScrollArea(parent), message_(message)
    {
        setObjectName(QStringLiteral("messageScroll"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidget(message);
        viewport()->setAutoFillBackground(false);
        message->setAutoFillBackground(false);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QSize sizeHint() const override
    {
        const int w = message_->minimumWidth();
        return {w, heightForWidth(w)};
    }
    // The layout may shrink the message to three lines, or to its full height when that is less;
    // what no longer fits is scrolled. With a line spacing of 16, a text 200 high may shrink to
    // 48, while one of a single line stays at 16.
    QSize minimumSizeHint() const override
    {
        return {message_->minimumWidth(), std::min(heightForWidth(message_->minimumWidth()),
                                                   message_->fontMetrics().lineSpacing() * 3)};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return message_->heightForWidth(w); }

private:
    QLabel* message_;
};

// The message is created without a parent because the scroll area adopts it. Stretch 1 gives it
// the spare height, while the buttons keep theirs.
QLabel* addScrollingMessage(RouteDialog* dialog, const QString& text)
{
    auto* message = newMessage(text, nullptr);
    dialog->body()->addWidget(new MessageScroll(dialog, message), 1);
    return message;
}

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // A push button in a QDialog is auto-default unless told otherwise, and would take Return
    // while it has the focus. With this off, Return goes to the button marked with setDefault.
    button->setAutoDefault(false);
    return button;
}

// A centred row of buttons.
void addButtonRow(RouteDialog* dialog, const QList<QPushButton*>& buttons)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (auto* button : buttons)
        row->addWidget(button);
    row->addStretch(1);
    dialog->body()->addLayout(row);
}

// Cancel on the left, Ok on the right; Ok is the default button, so Return confirms. The dialog's render
// gives them their texts (setCancelOkTexts).
std::pair<QPushButton*, QPushButton*> addCancelOk(RouteDialog* dialog)
{
    auto* cancel = makeButton(dialog, QStringLiteral("cancelButton"), QString());
    auto* ok = makeButton(dialog, QStringLiteral("okButton"), QString());
    ok->setDefault(true);
    addButtonRow(dialog, {cancel, ok});
    // Only Cancel is connected here. What Ok closes with depends on the dialog, so the caller must
    // connect it.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->finishWith(std::nullopt); });
    return {cancel, ok};
}

void setCancelOkTexts(RouteDialog* dialog, const TranslationsMeta& meta)
{
    RenderUtils::setText(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")), meta.cancel());
    RenderUtils::setText(dialog->findChild<QPushButton*>(QStringLiteral("okButton")), meta.ok());
}

bool usable(const PageContext& context)
{
    return context.mounted() && context.navigator();
}

// Fits the dialog to its contents and pushes it, so contents and texts must be set before the
// call. The navigator is used unchecked, so the caller has to test usable() first. This is no
// coroutine itself: it returns the navigator's task for the caller to await.
QCoro::Task<std::optional<QVariant>> runDialog(PageContext context, RouteDialog* dialog, const QString& name)
{
    dialog->adjustSize();
    return context.navigator()->pushDialog(dialog, name, context.screen(), dialog->backDismissible);
}

// The alert's FAQ button; empty until `UiHooks::install` or a test sets it.
DialogUtils::FaqHandler& alertFaqHandler()
{
    // Handed out by reference, so installing a handler assigns to this one object, and an alert
    // already open uses the new handler at its next click.
    static DialogUtils::FaqHandler handler;
    return handler;
}

// Handler, context and text are taken by value, so the coroutine's frame owns them until the task
// ends, even if the alert closes or another handler is installed in the meantime.
QCoro::Task<void> runFaq(DialogUtils::FaqHandler handler, PageContext context, QString text)
{
    QCoro::Task<void> task = handler(context, text);
    co_await std::move(task);
}

// Every line of a message read in the window's direction: a line that starts with a name or an address
// in another script would otherwise stand aligned the other way under the lines around it.
QString inWindowDirection(const QString& text)
{
    const bool rightToLeft = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    const QChar mark = rightToLeft ? QChar(0x200F) : QChar(0x200E);
    QStringList lines = text.split(QLatin1Char('\n'));
    // isRightToLeft goes by a line's first strongly directed character, so an invisible mark in
    // front decides it. In a left-to-right window a line starting with a Hebrew name gets U+200E
    // and an English one stays as it is; in a right-to-left window a line of digits only gets
    // U+200F. Empty lines stay empty.
    for (QString& line : lines)
        if (!line.isEmpty() && line.isRightToLeft() != rightToLeft)
            line.prepend(mark);
    return lines.join(QLatin1Char('\n'));
}

bool alertOpen(const Navigator* navigator)
{
    return navigator && navigator->routeNames().contains(UiRoutes::showAlertDialog);
}

// One alert at a time: a second one waits until the first is closed, so it never hides the first's text.
QCoro::Task<void> awaitAlertTurn(PageContext context)
{
    // Several alerts can be waiting at once, and the first to resume may open its own, so the
    // others have to look again. The context is tested in each round because its page may go away
    // during the wait.
    while (usable(context) && alertOpen(context.navigator()))
        co_await RouteChange(context.navigator());
}

}  // namespace

// Makes the text that an alert shows, speaks and copies. The line with version and platform is
// added before the cut to 1024 UTF-16 units, so it counts toward the limit and the end of the
// message is what gets lost.
QString DialogUtils::alertText(const QString& text, bool withVersion)
{
    QString shown = text;
    if (withVersion)
        shown =
            AppUtils::getBuildinVersion() + QLatin1Char(' ') + AppPlatform::kName + QLatin1Char('\n') + shown;
    if (shown.size() > 1024) {
        // A pair cut in half would leave a lone surrogate in the alert and on the clipboard.
        const bool splitsPair = shown.at(1023).isHighSurrogate() && shown.at(1024).isLowSurrogate();
        // Of 1025 units whose last two form one emoji, 1023 are kept; of 1025 plain letters, 1024.
        shown.truncate(splitsPair ? 1023 : 1024);
    }
    return shown;
}

QCoro::Task<void> DialogUtils::showAlertDialog(PageContext context, QString text, AlertOptions options)
{
    auto shown = showActionAlertDialog(context, std::move(text), std::move(options));
    co_await std::move(shown);
}

QCoro::Task<bool> DialogUtils::showAlertDialogOfferingSilence(PageContext context, QString text,
                                                              AlertOptions options)
{
    // Replaces any action the caller put in the options. The text is a function of the
    // translations, so the button follows a language switch. True comes back only when this button
    // closed the alert.
    options.action = [](const Translations& t) { return t.meta.dontShowAgain(); };
    options.actionName = QStringLiteral("dontShowAgainButton");
    auto shown = showActionAlertDialog(context, std::move(text), std::move(options));
    co_return co_await std::move(shown);
}

QCoro::Task<bool> DialogUtils::showActionAlertDialog(PageContext context, QString text, AlertOptions options)
{
    if (!usable(context))
        co_return false;
    co_await awaitAlertTurn(context);
    // The wait for another alert can outlast the page, so the context is tested again before a
    // dialog is built on it.
    if (!usable(context))
        co_return false;
    // This string is spoken, copied and given to the FAQ. The direction marks go only into the
    // label below, so the clipboard gets the text without them.
    const QString shown = alertText(text, options.withVersion);
    announce(context, shown);

    auto* dialog = new RouteDialog(context, QStringLiteral("alertDialog"));
    auto* title = addTitle(dialog, QString());
    addScrollingMessage(dialog, inWindowDirection(shown));
    QPushButton* more = nullptr;
    if (!options.details.isEmpty()) {
        auto* details = new QPlainTextEdit(options.details, dialog);
        details->setObjectName(QStringLiteral("detailsText"));
        details->setReadOnly(true);
        details->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        QTextOption direction = details->document()->defaultTextOption();
        direction.setTextDirection(QGuiApplication::layoutDirection());
        details->document()->setDefaultTextOption(direction);
        details->setMinimumWidth(kDialogWidth - 48);
        details->setFixedHeight(details->fontMetrics().lineSpacing() * 12);
        details->setVisible(false);
        dialog->body()->addWidget(details);
        more = makeButton(dialog, QStringLiteral("detailsButton"), QString());
        QObject::connect(more, &QPushButton::clicked, dialog, [dialog, details, more] {
            details->setVisible(true);
            more->setVisible(false);
            dialog->adjustSize();
        });
        addButtonRow(dialog, {more});
    }
    auto* ok = makeButton(dialog, QStringLiteral("okButton"), QString());
    ok->setDefault(true);
    // Ok, the optional action and Copy share one row, and the FAQ button gets its own beneath.
    // Only the action closes with true; Ok and a dismissal carry no value, and the function
    // returns false for them.
    QList<QPushButton*> row{ok};
    QPushButton* action = nullptr;
    if (options.action) {
        action = makeButton(dialog, options.actionName, QString());
        QObject::connect(action, &QPushButton::clicked, dialog, [dialog] { dialog->finishWith(true); });
        row << action;
    }
    QPushButton* copy = nullptr;
    QPushButton* faq = nullptr;
    if (options.showCopy) {
        copy = makeButton(dialog, QStringLiteral("copyButton"), QString());
        // The folded details are kept too: they are what a report needs.
        const QString kept =
            options.details.isEmpty() ? shown : shown + QStringLiteral("\n\n") + options.details;
        // Copying leaves the alert open. The details follow after a blank line and, unlike the
        // message, are not cut.
        QObject::connect(copy, &QPushButton::clicked, dialog, [kept] {
            if (auto* clipboard = QGuiApplication::clipboard())
                clipboard->setText(kept);
        });
        row << copy;
    }
    addButtonRow(dialog, row);
    if (options.showFAQ) {
        faq = makeButton(dialog, QStringLiteral("faqButton"), QString());
        // The handler is read at the click, not when the alert is built, and with none installed
        // the click does nothing. The FAQ is started without being awaited, and this code leaves
        // the alert open.
        QObject::connect(faq, &QPushButton::clicked, dialog, [context, shown] {
            if (alertFaqHandler())
                runFaq(alertFaqHandler(), context, shown);
        });
        addButtonRow(dialog, {faq});
    }
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->finishWith(std::nullopt); });
    // An alert that offers the FAQ reports an error, and says so in its title.
    const bool error = options.showFAQ;
    // Optional buttons are null when their option is off, hence the tests. Plain pointers are
    // enough: the widgets belong to the dialog, and the connections that call this render end with
    // it.
    dialog->setRender(
        [title, ok, copy, faq, more, action, actionText = options.action, error](const Translations& t) {
            const QString heading = error ? t.meta.error() : t.meta.tips();
            RenderUtils::setText(title, heading);
            RenderUtils::setVisible(title, !heading.isEmpty());
            RenderUtils::setText(ok, t.meta.ok());
            if (more)
                RenderUtils::setText(more, t.meta.showAll());
            if (copy)
                RenderUtils::setText(copy, t.meta.copy());
            if (faq)
                RenderUtils::setText(faq, t.meta.faq());
            if (action)
                RenderUtils::setText(action, actionText(t));
        });
    const std::optional<QVariant> closed = co_await runDialog(context, dialog, UiRoutes::showAlertDialog);
    co_return closed.has_value() && closed->toBool();
}

// Yields nullopt when the question could not be asked, false after Cancel or a dismissal, and true
// after Ok.
QCoro::Task<std::optional<bool>> DialogUtils::showConfirmDialog(PageContext context, QString text)
{
    if (!usable(context))
        co_return std::nullopt;
    announce(context, text);

    auto* dialog = new RouteDialog(context, QStringLiteral("confirmDialog"));
    auto* message = addMessage(dialog, inWindowDirection(text));
    message->setMaximumHeight(message->fontMetrics().lineSpacing() * 20);
    auto [cancel, ok] = addCancelOk(dialog);
    Q_UNUSED(cancel);
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->finishWith(true); });
    dialog->setRender([dialog](const Translations& t) { setCancelOkTexts(dialog, t.meta); });
    const auto result = co_await runDialog(context, dialog, UiRoutes::showConfirmDialog);
    co_return result.has_value() && result->toBool();
}

QCoro::Task<bool> DialogUtils::confirmRemoval(PageContext context, QString name)
{
    // The name stands on a line of its own, so inWindowDirection judges its script apart from the
    // question's. A question that could not be asked counts as a refusal.
    const QString question = context.texts()->meta.removeConfirm() + QLatin1Char('\n') + name;
    auto ask = showConfirmDialog(context, question);
    const auto confirmed = co_await std::move(ask);
    co_return confirmed.value_or(false);
}

// Yields the `name` of the chosen entry, or nullopt after Cancel, a dismissal or an unusable
// context. With no choices the dialog only informs: its Ok yields nullopt too. A command that is
// not empty is shown in a read-only box, with a Copy button that leaves the dialog open.
QCoro::Task<std::optional<QString>> DialogUtils::showChoiceDialog(
    PageContext context, std::function<QString(const Translations&)> text, QList<DialogChoice> choices,
    QString command)
{
    if (!usable(context))
        co_return std::nullopt;
    announce(context, text(*context.texts()));

    auto* dialog = new RouteDialog(context, QStringLiteral("choiceDialog"));
    auto* title = addTitle(dialog, QString());
    auto* message = addMessage(dialog, QString());
    QList<QPushButton*> buttons;
    QPushButton* copy = nullptr;
    if (!command.isEmpty()) {
        auto* box = new QPlainTextEdit(command, dialog);
        box->setObjectName(QStringLiteral("commandField"));
        box->setReadOnly(true);
        // A shell command reads left to right in every language. It breaks between its words and
        // after a path's slashes; only a word longer than a line is cut, so the fixed font is kept
        // small enough for the longest word the program writes (the capability list) to fit whole.
        box->setLayoutDirection(Qt::LeftToRight);
        box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPointSizeF(fixed.pointSizeF() * 0.8);
        box->setFont(fixed);
        box->setMinimumWidth(kDialogWidth - 48);
        // Tall enough for the whole command at the dialog's width (the style's padding included), so
        // it reads without scrolling.
        const QFontMetrics metrics = box->fontMetrics();
        // 272 pixels less 40 held back leave 232. With an `m` 7 pixels wide that is 33 characters
        // a line, so a command of 100 fills (100 + 32) / 33 = 4 lines and gets 5. The inner max
        // prevents a division by zero; the outer one and the min hold the result to at least 10
        // characters a line and at most 8 lines.
        const int perLine =
            std::max(10, (kDialogWidth - 48 - 40) / std::max(1, metrics.horizontalAdvance(QLatin1Char('m'))));
        // One line more than the characters fill: breaking between words leaves room at line ends.
        const int lines = std::min(8, (int(command.size()) + perLine - 1) / perLine + 1);
        box->setFixedHeight(metrics.lineSpacing() * lines + 2 * int(box->document()->documentMargin()) + 28);
        dialog->body()->addWidget(box);
        copy = makeButton(dialog, QStringLiteral("copyButton"), QString());
        QObject::connect(copy, &QPushButton::clicked, dialog, [command] {
            if (auto* clipboard = QGuiApplication::clipboard())
                clipboard->setText(command);
        });
        buttons << copy;
    }
    QPushButton* cancel = nullptr;
    if (!choices.isEmpty()) {
        cancel = makeButton(dialog, QStringLiteral("cancelButton"), QString());
        QObject::connect(cancel, &QPushButton::clicked, dialog,
                         [dialog] { dialog->finishWith(std::nullopt); });
        buttons << cancel;
        // The choices must stay at the end of `buttons`, because the render finds them by counting
        // from there. A choice's name is both the object name and the result, so two choices need
        // different names to be told apart.
        for (const DialogChoice& choice : choices) {
            auto* button = makeButton(dialog, choice.name, QString());
            QObject::connect(button, &QPushButton::clicked, dialog,
                             [dialog, name = choice.name] { dialog->finishWith(QVariant(name)); });
            buttons << button;
        }
    } else {
        auto* ok = makeButton(dialog, QStringLiteral("okButton"), QString());
        QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->finishWith(std::nullopt); });
        buttons << ok;
    }
    // Either branch above has added a button, so the list is not empty here. Return takes the last
    // one: the last choice, or Ok.
    buttons.last()->setDefault(true);
    // Long choice texts stand one under the other rather than widen the dialog past the window.
    auto* column = new QVBoxLayout;
    for (auto* button : buttons)
        column->addWidget(button);
    dialog->body()->addLayout(column);
    QPushButton* last = buttons.last();
    dialog->setRender([title, message, text, copy, cancel, last, buttons, choices](const Translations& t) {
        RenderUtils::setText(title, t.meta.tips());
        RenderUtils::setVisible(title, !t.meta.tips().isEmpty());
        RenderUtils::setText(message, text(t));
        if (copy)
            RenderUtils::setText(copy, t.meta.copy());
        if (cancel)
            RenderUtils::setText(cancel, t.meta.cancel());
        if (choices.isEmpty()) {
            RenderUtils::setText(last, t.meta.ok());
            return;
        }
        // Skips Copy and Cancel at the front. With both present and two choices, 4 - 2 = 2, so the
        // choices are at index 2 and 3.
        const qsizetype first = buttons.size() - choices.size();
        for (qsizetype i = 0; i < choices.size(); ++i)
            RenderUtils::setText(buttons.at(first + i), choices.at(i).text(t));
    });
    const auto result = co_await runDialog(context, dialog, UiRoutes::showChoiceDialog);
    // An invalid QVariant would turn into an empty string that names no choice, so it counts as a
    // dismissal.
    if (!result || !result->isValid())
        co_return std::nullopt;
    co_return result->toString();
}

// Has no button and refuses Escape and a window close, so the task lasts until other code closes
// the route. The text comes ready-made and is not rendered again after a language switch.
QCoro::Task<void> DialogUtils::showLoadingDialog(PageContext context, QString text)
{
    if (!usable(context))
        co_return;
    auto* dialog = new RouteDialog(context, QStringLiteral("loadingDialog"));
    dialog->backDismissible = false;
    dialog->setWindowFlag(Qt::FramelessWindowHint, true);
    auto* indicator = new CircularProgressIndicator(dialog);
    indicator->setObjectName(QStringLiteral("progressIndicator"));
    dialog->body()->addWidget(indicator, 0, Qt::AlignHCenter);
    auto* label = addMessage(dialog, text);
    label->setAlignment(Qt::AlignHCenter);
    // A window narrower than the usual dialog sets the limit: a width of 280 gives 280, one of 800
    // gives 320.
    if (QWidget* window = context.window())
        dialog->setMinimumWidth(std::min(window->width(), kDialogWidth));
    co_await runDialog(context, dialog, UiRoutes::showLoadingDialog);
}

// Checks the input in two stages: inputFilter limits what can be typed, and validator judges the
// whole text on confirming. Yields the text as it stands in the field, or nullopt when the dialog
// was dismissed or could not be shown.
QCoro::Task<std::optional<QString>> DialogUtils::showTextInputDialog(PageContext context, QString title,
                                                                     QString initialText,
                                                                     TextInputOptions options)
{
    if (!usable(context))
        co_return std::nullopt;
    auto* dialog = new RouteDialog(context, QStringLiteral("textInputDialog"));
    addTitle(dialog, title);
    if (!options.label.isEmpty()) {
        auto* label = new QLabel(options.label, dialog);
        label->setObjectName(QStringLiteral("fieldLabel"));
        dialog->body()->addWidget(label);
    }
    auto* field = new TextFieldEx(dialog);
    field->setObjectName(QStringLiteral("textField"));
    field->setText(initialText);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The field opens with its text selected and the caret at the start: typing replaces the value, and
    // a link or a long name shows where it begins instead of opening scrolled to its tail.
    field->setSelection(int(initialText.size()), -int(initialText.size()));
    // An obscured field adds its hints to the caller's keyboard hints, so the input method neither
    // displays the text nor offers predictions from it.
    field->setInputMethodHints(options.obscure ? options.keyboard | Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                                     Qt::ImhNoPredictiveText
                                               : options.keyboard);
    if (options.obscure)
        field->setEchoMode(QLineEdit::Password);
    field->setMinimumWidth(kDialogWidth - 48);
    if (options.inputFilter)
        field->setValidator(new QRegularExpressionValidator(*options.inputFilter, field));
    dialog->body()->addWidget(field);
    auto [cancel, ok] = addCancelOk(dialog);
    Q_UNUSED(cancel);
    auto validator = options.validator;
    // Ok and Return in the field share this check. A refused text leaves the dialog open, and it
    // is up to the validator to tell the user why.
    auto confirm = [dialog, field, validator] {
        const QString text = field->text();
        if (!validator || validator(text))
            dialog->finishWith(text);
    };
    QObject::connect(ok, &QPushButton::clicked, dialog, confirm);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, confirm);
    dialog->setRender([dialog](const Translations& t) { setCancelOkTexts(dialog, t.meta); });
    const auto result = co_await runDialog(context, dialog, UiRoutes::showTextInputDialog);
    if (!result)
        co_return std::nullopt;
    co_return result->toString();
}

QCoro::Task<std::optional<int>> DialogUtils::showIntInputDialog(PageContext context, QString title, int value,
                                                                int min, int max)
{
    TextInputOptions options;
    // The range doubles as the field's label and the end of the error text: 1 and 100 give
    // "1-100". The filter below lets only digits in, so a negative number cannot be entered.
    options.label = QString::number(min) + QLatin1Char('-') + QString::number(max);
    options.keyboard = Qt::ImhDigitsOnly;
    options.inputFilter = QRegularExpression(QStringLiteral("[0-9]*"));
    const QString range = options.label;
    // Parsing to 64 bits puts the range test before the narrowing to int: 3000000000 parses,
    // exceeds whatever int `max` holds and is refused. An empty field, or a number too large for
    // 64 bits, fails the parse and is refused too.
    options.validator = [context, range, min, max](const QString& text) {
        bool ok = false;
        const qlonglong n = text.trimmed().toLongLong(&ok);
        const bool accepted = ok && n >= min && n <= max;
        // The dialog stays open on a refused number; without a word the user cannot tell why Ok did
        // nothing.
        if (!accepted && context.mounted())
            showAlertDialog(context,
                            context.texts()->SettingsScreen.numInvalid() + QStringLiteral(": ") + range);
        return accepted;
    };
    const auto text = co_await showTextInputDialog(context, title, QString::number(value), options);
    if (!text)
        co_return std::nullopt;
    // The validator has accepted this text, so it lies between min and max and the cast to int
    // loses nothing.
    co_return int(text->trimmed().toLongLong());
}

QCoro::Task<std::optional<DialogUtilsResult<QString>>> DialogUtils::showStringPickerDialog(
    PageContext context, QString title, QStringList strings, QString selected)
{
    if (!usable(context))
        co_return std::nullopt;
    auto* dialog = new RouteDialog(context, QStringLiteral("stringPickerDialog"));
    addTitle(dialog, title);
    // Shared between the dropdown's callback and this coroutine, so it can be read after the
    // dialog has closed. It starts as `selected`, which is what Ok yields if the dropdown is left
    // alone.
    auto choice = std::make_shared<QString>(selected);
    auto* dropdown = new DropdownButtonEx(dialog);
    dropdown->setObjectName(QStringLiteral("dropdown"));
    QList<DropdownButtonEx::Entry> entries;
    for (const auto& s : strings)
        entries.append({s, s});
    dropdown->setEntries(entries);
    dropdown->setInitialValue(QVariant(selected));
    dropdown->setOnChanged([choice, strings](const std::optional<QVariant>& value) {
        *choice = value ? value->toString() : strings.value(0);
    });
    dialog->body()->addWidget(dropdown, 0, Qt::AlignHCenter);
    auto [cancel, ok] = addCancelOk(dialog);
    Q_UNUSED(cancel);
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->finishWith(true); });
    dialog->setRender([dialog](const Translations& t) { setCancelOkTexts(dialog, t.meta); });
    const auto result = co_await runDialog(context, dialog, UiRoutes::showStringPickerDialog);
    if (!result)
        co_return std::nullopt;
    co_return DialogUtilsResult<QString>{*choice};
}

namespace {

// The dropdown value for "no interval"; being negative, it cannot collide with a unit's
// microseconds.
constexpr qint64 kDisable = -1;

// The member pointers let one loop read each unit's flag and name from whichever flags and
// translations it is given.
struct UnitEntry {
    qint64 micros;
    QString prefix;
    QString (TranslationsMeta::*name)() const;
    bool TimeIntervalFlags::*flag;
};

const QList<UnitEntry>& timeUnits()
{
    // Ordered from the longest unit to the shortest. timeIntervalStart depends on it, as it takes
    // the first unit that fits.
    static const QList<UnitEntry> units{
        {86'400'000'000LL, QStringLiteral("d"), &TranslationsMeta::days, &TimeIntervalFlags::showDays},
        {3'600'000'000LL, QStringLiteral("h"), &TranslationsMeta::hours, &TimeIntervalFlags::showHours},
        {60'000'000LL, QStringLiteral("m"), &TranslationsMeta::minutes, &TimeIntervalFlags::showMinutes},
        {1'000'000LL, QStringLiteral("s"), &TranslationsMeta::seconds, &TimeIntervalFlags::showSeconds},
        {1'000LL, QStringLiteral("ms"), &TranslationsMeta::milliseconds,
         &TimeIntervalFlags::showMilliseconds},
    };
    return units;
}

// Keeps the table's order and puts Disable last, so the first entry is a unit whenever one is
// allowed. Only the labels depend on the language; the values are microseconds, or kDisable.
QList<DropdownButtonEx::Entry> offeredUnits(const TimeIntervalFlags& flags, const TranslationsMeta& meta)
{
    QList<DropdownButtonEx::Entry> entries;
    for (const auto& unit : timeUnits()) {
        if (flags.*unit.flag)
            entries.append({QVariant(unit.micros),
                            unit.prefix + QLatin1Char('(') + (meta.*unit.name)() + QLatin1Char(')')});
    }
    if (flags.showDisable)
        entries.append({QVariant(kDisable), meta.disable()});
    return entries;
}

}  // namespace

DialogUtils::TimeIntervalStart DialogUtils::timeIntervalStart(std::optional<Duration> duration,
                                                              TimeIntervalFlags flags)
{
    const auto offered = offeredUnits(flags, LocaleSettings::instance().translations()->meta);
    TimeIntervalStart start;
    // The fallback for a duration under a millisecond, which no unit below fits. It is the first
    // entry offered, one second when nothing is offered, and no unit when Disable stands alone.
    const qint64 first = offered.isEmpty() ? 1'000'000LL : offered.first().value.toLongLong();
    start.unit = first == kDisable ? std::nullopt : std::optional(Duration(first));
    if (!duration) {
        start.unit = std::nullopt;
        return start;
    }
    for (const auto& unit : timeUnits()) {
        // Takes the largest unit that goes in at least once: 7'200'000'000 microseconds are less
        // than a day but two whole hours, so the picker opens with 2 and hours.
        if (duration->count() >= unit.micros) {
            start.unit = Duration(unit.micros);
            start.number = QString::number(duration->count() / unit.micros);
            break;
        }
    }
    return start;
}

QCoro::Task<std::optional<DialogUtilsResult<DialogUtils::Duration>>>
DialogUtils::showTimeIntervalPickerDialog(PageContext context, std::optional<Duration> duration,
                                          TimeIntervalFlags flags)
{
    if (!usable(context))
        co_return std::nullopt;
    const auto offered = offeredUnits(flags, context.texts()->meta);
    const auto start = timeIntervalStart(duration, flags);
    // Lives outside the dialog, like the string picker's choice, because it is read after the
    // close. kDisable stands for a missing unit, since the dropdown works with plain numbers.
    auto unit = std::make_shared<qint64>(start.unit ? start.unit->count() : kDisable);

    auto* dialog = new RouteDialog(context, QStringLiteral("timeIntervalPickerDialog"));
    addTitle(dialog, QString());
    auto* row = new QHBoxLayout;
    auto* field = new TextFieldEx(dialog);
    field->setObjectName(QStringLiteral("numberField"));
    field->setText(start.number);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    auto* dropdown = new DropdownButtonEx(dialog);
    dropdown->setObjectName(QStringLiteral("unitDropdown"));
    dropdown->setEntries(offered);
    dropdown->setInitialValue(QVariant(*unit));
    const qint64 firstOffered = offered.isEmpty() ? 1'000'000LL : offered.first().value.toLongLong();
    dropdown->setOnChanged([unit, firstOffered](const std::optional<QVariant>& value) {
        *unit = value ? value->toLongLong() : firstOffered;
    });
    row->addWidget(field, 1);
    row->addWidget(dropdown);
    dialog->body()->addLayout(row);
    auto [cancel, ok] = addCancelOk(dialog);
    Q_UNUSED(cancel);
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, field] {
        bool parsed = false;
        const qlonglong n = field->text().toLongLong(&parsed);
        if (parsed)
            dialog->finishWith(n);
        else
            dialog->finishWith(std::nullopt);
    });
    // A language switch changes only the labels, so the unit already held in `unit` stays valid.
    dialog->setRender([dialog, dropdown, flags](const Translations& t) {
        setCancelOkTexts(dialog, t.meta);
        dropdown->setEntries(offeredUnits(flags, t.meta));
    });
    const auto result = co_await runDialog(context, dialog, UiRoutes::showTimeIntervalPickerDialog);
    if (!result)
        co_return std::nullopt;
    // Disable must be handled before the arithmetic: kDisable is -1 and would make the limit below
    // negative. The result then holds an empty value, which tells it apart from the nullopt of a
    // cancelled dialog.
    if (*unit == kDisable)
        co_return DialogUtilsResult<Duration>{std::nullopt};
    // A number too large for the unit saturates instead of overflowing.
    const qint64 n = std::min<qint64>(result->toLongLong(), std::numeric_limits<qint64>::max() / *unit);
    // For days the limit is 9223372036854775807 / 86400000000 = 106751991, so a larger entry
    // yields that many days.
    co_return DialogUtilsResult<Duration>{Duration(n * *unit)};
}

QCoro::Task<std::optional<QVariant>> DialogUtils::showSheet(PageContext context, QWidget* body, QString name,
                                                            std::function<void()> render)
{
    if (!usable(context)) {
        // The body belongs to this function from the call on, so with nowhere to show it, it is
        // deleted here.
        delete body;
        co_return std::nullopt;
    }
    // Tied to the body, so the render stops when the body is destroyed. It also runs once before
    // the push, so the sheet opens with its texts set.
    if (render)
        renderOnLookChange(body, context.themes(), std::move(render));
    co_return co_await context.navigator()->pushSheet(body, name, context.screen());
}

QCoro::Task<void> DialogUtils::showSheetWidgets(PageContext context, QList<QWidget*> widgets)
{
    if (!usable(context)) {
        qDeleteAll(widgets);
        co_return;
    }
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("sheetWidgets"));
    box->setFixedHeight(400);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 0, 16, 0);
    auto* scroll = new QScrollArea(box);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The bar shows whenever the rows overflow the box, and only then: a bar beside two short rows
    // offers nothing to scroll.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    // Dividers stand only between rows: three widgets get two. Adding a widget to its row's layout
    // makes the row its parent, so it is destroyed along with the sheet's contents.
    for (int i = 0; i < widgets.size(); ++i) {
        if (i > 0)
            listLayout->addWidget(new Divider(list));
        // Each row gets room above and below, so neighbouring rows do not touch their divider.
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("sheetRow"));
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, kSheetRowPadding, 0, kSheetRowPadding);
        rowLayout->addWidget(widgets[i]);
        listLayout->addWidget(row);
    }
    // Takes up the spare height, so a few rows stand together at the top of the box instead of
    // spreading over it.
    listLayout->addStretch(1);
    scroll->setWidget(list);
    boxLayout->addWidget(scroll);
    co_await showSheet(context, box);
}

void DialogUtils::installAlertFaqHandler(FaqHandler handler)
{
    // Replaces the handler for the whole process; an empty one leaves the FAQ button without
    // effect.
    alertFaqHandler() = std::move(handler);
}

void DialogUtils::setAlertFaqHandlerForTest(FaqHandler handler)
{
    installAlertFaqHandler(std::move(handler));
}

void DialogUtils::resetForTest()
{
    installAlertFaqHandler({});
}
