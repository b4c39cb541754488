#pragma once

#include <qcoro/qcorotask.h>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/time_interval_flags.h"

// An option page as data: groups (one card each) of rows, every row one of seven kinds. The page's
// provider builds new objects from the current values on every call; edits come back through the
// callbacks kept in the options.
//
// Callbacks answer a task, so an action may finish at once or later (a sub-page, a dialog). Write one
// that finishes at once with `GroupCallbacks::now`. An asynchronous callback that captures state must
// not be a capturing lambda coroutine unless it is called through `GroupCallbacks::call` (which keeps
// the callable alive for the whole run); prefer a named function that takes its values as parameters.
template <typename... Args>
using GroupCallback = std::function<QCoro::Task<void>(Args...)>;

struct GroupCallbacks {
    // Runs `callback` (copied into the task, so it outlives the options that held it) to its end.
    template <typename... Args>
    static QCoro::Task<void> call(GroupCallback<Args...> callback, Args... args)
    {
        if (callback)
            co_await callback(args...);
    }

    // A callback that does its work at once: `now([] {...})`, `now<bool>([](bool on) {...})`.
    template <typename... Args, typename F>
    static GroupCallback<Args...> now(F work)
    {
        std::function<void(Args...)> fn = std::move(work);
        return [fn = std::move(fn)](Args... args) { return runNow<Args...>(fn, args...); };
    }

private:
    template <typename... Args>
    static QCoro::Task<void> runNow(std::function<void(Args...)> work, Args... args)
    {
        work(args...);
        co_return;
    }
};

enum class GroupKeyboardType { text, number, url };
enum class GroupTextInputAction { none, next, done };

struct GroupItemTextOptions {
    QString name;
    QString text;
    double textWidthPercent = 0.5;
    GroupCallback<> onPush;
};

struct GroupItemTextFieldOptions {
    QString name;
    std::optional<QString> tips;
    bool obscureText = false;
    std::optional<GroupKeyboardType> keyboardType;
    // Each filter must match the whole text while typing; a key that would break one is refused.
    QList<QRegularExpression> inputFormatters;
    QString text;
    std::optional<QFont> style;
    std::optional<QString> hint;
    // Draws the field in the form's input frame: for a value the user types in from empty, which a
    // bare field would leave looking like a blank label.
    bool framed = false;
    std::optional<bool> enabled;
    bool autofocus = false;
    std::optional<GroupTextInputAction> textInputAction;
    double textWidthPercent = 0.6;
    GroupCallback<QString> onChanged;
    GroupCallback<QString> onSubmitted;
};

struct GroupItemSwitchOptions {
    QString name;
    std::optional<QString> tips;
    std::optional<bool> switchValue;
    GroupCallback<bool> onSwitch;
};

struct GroupItemPushOptions {
    explicit GroupItemPushOptions(QString name) : name(std::move(name)) {}

    QString name;
    std::optional<QString> tips;
    std::optional<bool> reddot;
    std::optional<QColor> reddotColor;
    std::optional<QIcon> icon;
    std::optional<QString> text;
    std::optional<QFont> textStyle;
    std::optional<QColor> textColor;
    double textWidthPercent = 0.3;
    GroupCallback<> onPush;
    GroupCallback<> onLongPress;
};

struct GroupItemTimerIntervalPickerOptions {
    using Duration = std::chrono::microseconds;

    QString name;
    std::optional<QString> tips;
    std::optional<Duration> duration;
    TimeIntervalFlags flags;
    // (cancelled, the duration now held in `duration`; none means disabled)
    GroupCallback<bool, std::optional<Duration>> onPicker;
};

struct GroupItemDateTimePeriodPickerOptions {
    QString name;
    QDateTime startDate;
    QDateTime endDate;
    QDateTime minimumDate;
    QDateTime maximumDate;
    GroupCallback<QDateTime, QDateTime> onPicker;
};

struct GroupItemStringPickerOptions {
    QString name;
    std::optional<QString> tips;
    std::optional<QStringList> strings;
    // (key, label); when present `strings` is ignored.
    std::optional<QList<std::pair<QString, QString>>> tuples;
    std::optional<QString> selected;
    double textWidthPercent = 0.5;
    GroupCallback<QString> onPicker;
};

// One row. Pages set one slot; a reader takes the first set slot in this order and ignores the rest,
// and a row with none is not drawn at all. The slots are shared so that the kit can write picked
// values and its redraw wrappers into the very objects the provider handed out.
struct GroupItemOptions {
    std::shared_ptr<GroupItemTextOptions> textOptions;
    std::shared_ptr<GroupItemTextFieldOptions> textFieldOptions;
    std::shared_ptr<GroupItemSwitchOptions> switchOptions;
    std::shared_ptr<GroupItemPushOptions> pushOptions;
    std::shared_ptr<GroupItemTimerIntervalPickerOptions> timerIntervalPickerOptions;
    std::shared_ptr<GroupItemDateTimePeriodPickerOptions> dateTimePeriodPickerOptions;
    std::shared_ptr<GroupItemStringPickerOptions> stringPickerOptions;

    enum class Kind {
        none,
        text,
        textField,
        switchRow,
        push,
        timerIntervalPicker,
        dateTimePeriodPicker,
        stringPicker
    };
    // The kind of the first set slot.
    Kind kind() const;
    // The label of the first set slot (empty when none is set).
    QString name() const;
};

struct GroupItem {
    std::optional<QString> name;
    // Every page gives 46; the builder draws 46-high rows whatever this says.
    double height = 46;
    QList<GroupItemOptions> options;
};

// Flex shares of label and value for a value share `w`: the whole parts of (1 - w) x 10 and w x 10.
struct GroupItemShares {
    int label = 0;
    int value = 0;
    static GroupItemShares of(double textWidthPercent);
};

// The row shapes most pages are made of.
struct GroupItemShapes {
    // A plain label and value; `onPush`, when given, makes it tappable.
    static GroupItemOptions text(const QString& name, const QString& value, GroupCallback<> onPush = {});
    // A switch showing `value` (absent counts as off).
    static GroupItemOptions toggle(const QString& name, std::optional<bool> value,
                                   GroupCallback<bool> onSwitch);
    // A switch over `field`, which every flip sets; the field must outlive the row.
    static GroupItemOptions toggleField(const QString& name, bool& field);
    // A push row showing `value` beside its label.
    static GroupItemOptions push(const QString& name, const QString& value, GroupCallback<> onPush = {});
    // A picker over (key, label) pairs.
    static GroupItemOptions choice(const QString& name, QList<std::pair<QString, QString>> tuples,
                                   std::optional<QString> selected, GroupCallback<QString> onPicker);
    // A text field showing `value` whose edits go to `store`.
    static GroupItemOptions textField(const QString& name, const QString& value,
                                      std::function<void(QString)> store);
    // The same, with the number keyboard and only the digits 0 to 9 let through.
    static GroupItemOptions numberField(const QString& name, const QString& value,
                                        std::function<void(QString)> store);
    // A push row that opens a sub-page (and waits for it).
    static GroupItemOptions subPage(const QString& name, GroupCallback<> open);
};
