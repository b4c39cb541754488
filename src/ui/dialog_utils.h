#pragma once

#include <qcoro/qcorotask.h>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "ui/page_context.h"
#include "ui/time_interval_flags.h"
#include "ui/ui_routes.h"

// A confirmed picker's answer. The picker itself answers none when cancelled, so "cancelled" and
// "confirmed without a value" (the duration dialog's disable entry) stay apart.
template <typename T>
struct DialogUtilsResult {
    std::optional<T> value;
};

struct AlertOptions {
    bool showCopy = false;
    bool showFAQ = false;
    bool withVersion = false;
    // The text of a second button beside Ok (object name "actionButton") in the current language; none
    // shows no such button. `showActionAlertDialog` says which of the two closed the alert.
    std::function<QString(const Translations&)> action;
    // A longer text the alert keeps folded behind its "Show all" button; none when empty.
    QString details;
    // The object name of that button.
    QString actionName = QStringLiteral("actionButton");
};

// One button of a choice dialog: its object name is the dialog's answer; its text is read from the
// current language, also after a switch while the dialog is open.
struct DialogChoice {
    QString name;
    std::function<QString(const Translations&)> text;
};

struct TextInputOptions {
    QString label;
    Qt::InputMethodHints keyboard = Qt::ImhNone;
    // The whole text must match this while typing (an input filter); none admits anything.
    std::optional<QRegularExpression> inputFilter;
    // Answers true to accept the (untrimmed) text; none accepts every text.
    std::function<bool(const QString&)> validator;
    // A secret: typed as dots, with no suggestions from the input method.
    bool obscure = false;
};

// The modal dialogs every screen uses, and the bottom sheets.
//
// Each dialog is a QDialog drawn inside the window over a scrim (no window of its own, no title bar: its
// kind's own title is in its body), shown with open() and pushed as a navigator route named after
// the operation (UiRoutes); the task completes when the dialog is closed. Nothing here runs a nested
// event loop. A call with a context that is no longer mounted shows nothing and answers no result. No
// dialog closes on a click outside it. An open dialog follows a change of language or theme.
class DialogUtils {
public:
    using Duration = std::chrono::microseconds;
    // Opens the FAQ for an error text; `UiHooks::install` sets it, and the alert's FAQ button does
    // nothing without one.
    using FaqHandler = std::function<QCoro::Task<void>(PageContext context, QString text)>;
    static void setAlertFaqHandlerForTest(FaqHandler handler);

    static QCoro::Task<void> showAlertDialog(PageContext context, QString text, AlertOptions options = {});
    // The same alert with `options.action`: true when the user closed it with that button.
    static QCoro::Task<bool> showActionAlertDialog(PageContext context, QString text, AlertOptions options);
    // The alert with "Don't show again" beside OK: true when the user chose it.
    static QCoro::Task<bool> showAlertDialogOfferingSilence(PageContext context, QString text,
                                                            AlertOptions options = {});
    static QCoro::Task<std::optional<bool>> showConfirmDialog(PageContext context, QString text);
    // Asks before something the user keeps is deleted, naming it, so a tap on the wrong row or the
    // entry beside the intended one loses nothing. True only when the user confirmed.
    static QCoro::Task<bool> confirmRemoval(PageContext context, QString name);
    // Only the caller closes it, by popping the top route when its work is done; callers do not await it.
    static QCoro::Task<void> showLoadingDialog(PageContext context, QString text);
    // A tips dialog with the text (read from the current language, also after a switch while it is
    // open), and below it, when `command` is not empty, the command in a read-only box with a Copy
    // button that copies the command alone. The buttons are Cancel and the choices in order (the last
    // is the default); with no choices only Ok. Answers the chosen name, none for Cancel, Ok and back.
    static QCoro::Task<std::optional<QString>> showChoiceDialog(
        PageContext context, std::function<QString(const Translations&)> text, QList<DialogChoice> choices,
        QString command = {});
    static QCoro::Task<std::optional<QString>> showTextInputDialog(PageContext context, QString title,
                                                                   QString initialText,
                                                                   TextInputOptions options = {});
    static QCoro::Task<std::optional<int>> showIntInputDialog(PageContext context, QString title, int value,
                                                              int min, int max);
    static QCoro::Task<std::optional<DialogUtilsResult<QString>>> showStringPickerDialog(PageContext context,
                                                                                         QString title,
                                                                                         QStringList strings,
                                                                                         QString selected);
    static QCoro::Task<std::optional<DialogUtilsResult<Duration>>> showTimeIntervalPickerDialog(
        PageContext context, std::optional<Duration> duration, TimeIntervalFlags flags);

    // Shows `body` in a bottom sheet; the result is what the sheet is closed with
    // (Navigator::close(widgetInsideBody, result)). Takes ownership of `body`. `render`, when given,
    // writes the body's texts: it runs at once and again after every change of language or theme
    // while the sheet is open.
    static QCoro::Task<std::optional<QVariant>> showSheet(PageContext context, QWidget* body,
                                                          QString name = UiRoutes::showSheet,
                                                          std::function<void()> render = {});
    // Shows the widgets in a 400 px high scrolling sheet, divided by thin lines.
    static QCoro::Task<void> showSheetWidgets(PageContext context, QList<QWidget*> widgets);

    // The alert's text after the version prefix and the cut to 1024 UTF-16 units.
    static QString alertText(const QString& text, bool withVersion);
    // The unit a duration is shown in (the largest whole one), and the number in that unit.
    struct TimeIntervalStart {
        std::optional<Duration> unit;  // none: the disable entry
        QString number;
    };
    static TimeIntervalStart timeIntervalStart(std::optional<Duration> duration, TimeIntervalFlags flags);

    // No FAQ handler.
    static void resetForTest();

private:
    friend class UiHooks;
    static void installAlertFaqHandler(FaqHandler handler);
};
