// The picker rows of the kit: a duration, a period between two moments, and a choice from a list, each
// picked on a dialog or a sheet of its own.
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "i18n/translations.h"
#include "settings_kit/group_item_row_parts.h"
#include "settings_kit/group_item_rows.h"
#include "ui/dialog_utils.h"
#include "ui/icon_set.h"
#include "ui/navigator.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

using namespace GroupRowParts;

namespace {

// Runs one interval pick as a coroutine. The context and the shared options come by value because
// tapped() goes on at the first suspension, and the coroutine must then hold its own copies.
QCoro::Task<void> pickInterval(PageContext context,
                               std::shared_ptr<GroupItemTimerIntervalPickerOptions> options)
{
    const auto result =
        co_await DialogUtils::showTimeIntervalPickerDialog(context, options->duration, options->flags);
    // The page can go away while the dialog is open, so this check stands before the options are
    // written or the callback is run.
    if (!context.mounted())
        co_return;
    // Without a result the stored duration stays as it was, and the callback below gets that old
    // one.
    if (result)
        options->duration = result->value;
    // The callback runs after a pick and after a dismissal alike. Its first argument is true when
    // the dialog gave no result; the second is the duration as it stands now.
    co_await GroupItemRow::runGuarded<bool, std::optional<GroupItemTimerIntervalPickerOptions::Duration>>(
        context, options->onPicker, !result.has_value(), options->duration);
}

// Shows the choices as flat buttons on a sheet and waits for it to close. The tapped key travels
// through a shared variable rather than through the sheet's result.
QCoro::Task<void> pickChoice(PageContext context, std::shared_ptr<GroupItemStringPickerOptions> options)
{
    // Pairs are key and label. Pairs win when both lists are given, a plain string serves as its
    // own key, and with neither list the sheet has no tiles.
    QList<std::pair<QString, QString>> choices;
    if (options->tuples)
        choices = *options->tuples;
    else if (options->strings)
        for (const auto& text : *options->strings)
            choices.append({text, text});
    // Shared between the click handlers and this coroutine, so it lives as long as either holds
    // it. It stays empty when the sheet is closed without a tap.
    auto chosen = std::make_shared<std::optional<QString>>();
    QList<QWidget*> tiles;
    // The current choice is told by a tick and weight, not by a tint alone, which reads as a mere
    // shade of the others; the other labels keep the tick's room so all of them line up.
    constexpr int kTick = 18;
    QPixmap room(kTick, kTick);
    room.fill(Qt::transparent);
    const QIcon tick = IconSet::icon(Icon::done, kTick, context.themes().themeData().selected);
    for (const auto& [key, label] : choices) {
        auto* tile = new QPushButton(label);
        tile->setObjectName(QStringLiteral("choiceTile"));
        tile->setFlat(true);
        tile->setProperty("choiceKey", key);
        // With nothing selected the comparison is false for every key, so no tile gets the tick.
        const bool current = key == options->selected;
        tile->setIconSize(QSize(kTick, kTick));
        tile->setIcon(current ? tick : QIcon(room));
        if (current) {
            QFont bold = tile->font();
            bold.setBold(true);
            tile->setFont(bold);
        }
        RenderUtils::setLook(tile, current ? QStringLiteral("chosenChoice") : QStringLiteral("choice"));
        // The key is stored before the sheet is closed, so that it is already there when the
        // coroutine waiting on the sheet goes on.
        QObject::connect(tile, &QPushButton::clicked, tile, [context, tile, key, chosen] {
            *chosen = key;
            if (context.navigator())
                context.navigator()->close(tile);
        });
        tiles.append(tile);
    }
    co_await DialogUtils::showSheetWidgets(context, tiles);
    if (!context.mounted() || !chosen->has_value())
        co_return;
    // The shared options are updated before the callback runs, so a callback that draws the page
    // again from them finds the new choice.
    options->selected = **chosen;
    co_await GroupItemRow::runGuarded<QString>(context, options->onPicker, **chosen);
}

QDateTimeEdit* addDateEdit(QWidget* body, const QString& objectName, const QDateTime& value,
                           const GroupItemDateTimePeriodPickerOptions& options)
{
    auto* edit = new QDateTimeEdit(body);
    edit->setObjectName(objectName);
    edit->setLocale(QLocale(QLocale::English));
    edit->setDisplayFormat(QStringLiteral("yyyy/MM/dd HH:mm"));
    edit->setCalendarPopup(true);
    edit->calendarWidget()->setFirstDayOfWeek(Qt::Sunday);
    // The range is set before the value, so a moment outside the limits is pulled to the nearer
    // limit instead of being shown as given.
    edit->setDateTimeRange(options.minimumDate, options.maximumDate);
    edit->setDateTime(value);
    return edit;
}

// Lets the user pick both moments on one sheet, starting from the period the row shows. The row
// comes as a QPointer because a redraw may remove it while the sheet is open, although the page
// itself stays.
QCoro::Task<void> pickPeriod(PageContext context, QPointer<GroupItemDateTimeDurationPicker> row,
                             std::shared_ptr<GroupItemDateTimePeriodPickerOptions> options, QDateTime start,
                             QDateTime end)
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("periodPicker"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    auto* quick = new QHBoxLayout;
    auto* today = new QPushButton(QStringLiteral("TODAY"), body);
    today->setObjectName(QStringLiteral("todayButton"));
    auto* tomorrow = new QPushButton(QStringLiteral("TOMORROW"), body);
    tomorrow->setObjectName(QStringLiteral("tomorrowButton"));
    quick->addWidget(today);
    quick->addWidget(tomorrow);
    quick->addStretch(1);
    layout->addLayout(quick);
    auto* startEdit = addDateEdit(body, QStringLiteral("startEdit"), start, *options);
    auto* endEdit = addDateEdit(body, QStringLiteral("endEdit"), end, *options);
    // The end never lies before the start.
    endEdit->setMinimumDateTime(std::max(startEdit->dateTime(), options->minimumDate));
    // Moving the start past the end pulls the end along: with 10:00 to 12:00, a start of 13:00
    // raises the end's minimum and so the end to 13:00.
    QObject::connect(startEdit, &QDateTimeEdit::dateTimeChanged, endEdit,
                     [endEdit](const QDateTime& from) { endEdit->setMinimumDateTime(from); });
    // The start must be set first, as it moves the end's minimum. Going from tomorrow back to
    // today in the other order, today 23:59 would still lie under tomorrow's minimum and the end
    // would stick at tomorrow 00:00.
    const auto wholeDay = [startEdit, endEdit](QDate day) {
        startEdit->setDateTime(QDateTime(day, QTime(0, 0)));
        endEdit->setDateTime(QDateTime(day, QTime(23, 59)));
    };
    QObject::connect(today, &QPushButton::clicked, body, [wholeDay] { wholeDay(QDate::currentDate()); });
    QObject::connect(tomorrow, &QPushButton::clicked, body,
                     [wholeDay] { wholeDay(QDate::currentDate().addDays(1)); });
    layout->addWidget(startEdit);
    layout->addWidget(endEdit);
    auto* ok = new QPushButton(body);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setProperty("elevated", true);
    layout->addWidget(ok);
    // The sheet's result is a list of two moments, start then end; the code after the wait reads
    // them back by these positions.
    QObject::connect(ok, &QPushButton::clicked, body, [context, ok, startEdit, endEdit] {
        if (context.navigator())
            context.navigator()->close(ok, QVariantList{startEdit->dateTime(), endEdit->dateTime()});
    });
    // The button is built without a text and gets it from this function, which is handed to the
    // sheet together with the body.
    const auto render = [ok, context] { RenderUtils::setText(ok, context.texts()->meta.ok()); };
    const auto result = co_await DialogUtils::showSheet(context, body, UiRoutes::showSheet, render);
    if (!context.mounted() || !result)
        co_return;
    const QVariantList picked = result->toList();
    const QDateTime pickedStart = picked.value(0).toDateTime();
    const QDateTime pickedEnd = picked.value(1).toDateTime();
    // The row is updated directly, as the options do not take the picked period. setOptions then
    // keeps it for as long as the page goes on giving the same period.
    if (row)
        row->setShown(pickedStart, pickedEnd);
    co_await GroupItemRow::runGuarded<QDateTime, QDateTime>(context, options->onPicker, pickedStart,
                                                            pickedEnd);
}

}  // namespace

// ---- GroupItemTimerIntervalPicker

GroupItemTimerIntervalPicker::GroupItemTimerIntervalPicker(QWidget* parent) : GroupItemRow(parent)
{
    setObjectName(QStringLiteral("groupItemTimerIntervalPicker"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tips_ = addInfoIcon(layout);
    label_ = addLabel(this, layout, QStringLiteral("label"), 8, Qt::AlignLeft);
    value_ = new QLabel(this);
    value_->setObjectName(QStringLiteral("value"));
    RenderUtils::alignToLayout(value_, Qt::AlignRight | Qt::AlignVCenter);
    // The text's own width is ignored, so a long value cannot push the label out of its 8 to 2
    // share.
    value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont underlined = value_->font();
    underlined.setUnderline(true);
    value_->setFont(underlined);
    layout->addWidget(value_, 2);
    layout->addSpacing(kGap);
}

// Gives the duration in one unit, the largest that fits at least once, and drops the remainder. No
// duration gives disableText, a negative one of a millisecond or more gives an empty string.
QString GroupItemTimerIntervalPicker::durationToString(const GroupItemTimerIntervalPickerOptions& options,
                                                       const QString& disableText)
{
    if (!options.duration)
        return disableText;
    const qint64 us = options.duration->count();
    struct Unit {
        qint64 length;
        const char* suffix;
        bool TimeIntervalFlags::*offered;
    };
    // Lengths are in microseconds and must run from longest to shortest, since both loops below
    // take the first entry that suits.
    static constexpr Unit units[] = {
        {86'400'000'000, " d", &TimeIntervalFlags::showDays},
        {3'600'000'000, " h", &TimeIntervalFlags::showHours},
        {60'000'000, " m", &TimeIntervalFlags::showMinutes},
        {1'000'000, " s", &TimeIntervalFlags::showSeconds},
        {1'000, " ms", &TimeIntervalFlags::showMilliseconds},
    };
    // 5'400'000'000 us is 90 minutes: no whole day, one whole hour, so the result is "1 h". The
    // flags are not asked here, so a unit the dialog does not offer can still be shown.
    for (const auto& unit : units)
        if (us / unit.length >= 1)
            return QString::number(us / unit.length) + QLatin1String(unit.suffix);
    // Division rounds toward zero: -1'500 us gives -1 and ends here, while -500 us gives 0 and is
    // shown as zero below.
    if (us / 1'000 <= -1)
        return {};
    // Less than a millisecond is left, shown as zero in the largest unit the dialog offers: with
    // days off and hours on, "0 h". With no unit offered the text is empty.
    for (const auto& unit : units)
        if (options.flags.*unit.offered)
            return QStringLiteral("0") + QLatin1String(unit.suffix);
    return {};
}

// The options must hold the interval part, as it is used unchecked. The row keeps a share of it,
// so pickInterval writes the new duration into the same object.
void GroupItemTimerIntervalPicker::setOptions(const GroupItemOptions& options)
{
    options_ = options.timerIntervalPickerOptions;
    setTips(tips_, options_->tips);
    label_->setFullText(options_->name);
    RenderUtils::setText(value_, durationToString(*options_, PageContext::of(this).texts()->meta.disable()));
    setTappable(bool(options_->onPicker));
}

void GroupItemTimerIntervalPicker::tapped()
{
    if (options_ && options_->onPicker)
        pickInterval(PageContext::of(this), options_);
}

// ---- GroupItemDateTimeDurationPicker

GroupItemDateTimeDurationPicker::GroupItemDateTimeDurationPicker(QWidget* parent) : GroupItemRow(parent)
{
    setObjectName(QStringLiteral("groupItemDateTimeDurationPicker"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    label_ = addLabel(this, layout, QStringLiteral("label"), 4, Qt::AlignLeft);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addStretch(1);
    start_ = new QLabel(this);
    start_->setObjectName(QStringLiteral("start"));
    end_ = new QLabel(this);
    end_->setObjectName(QStringLiteral("end"));
    for (auto* line : {start_, end_}) {
        RenderUtils::alignToLayout(line, Qt::AlignRight | Qt::AlignVCenter);
        column->addWidget(line);
    }
    column->addStretch(1);
    layout->addLayout(column, 5);
    layout->addSpacing(kGap);
}

QString GroupItemDateTimeDurationPicker::dateText(const QDateTime& moment)
{
    return moment.toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

// Keeps the moments as well as their texts, because tapped() opens the sheet with what is shown
// and not with what the page gave.
void GroupItemDateTimeDurationPicker::setShown(const QDateTime& start, const QDateTime& end)
{
    shownStart_ = start;
    shownEnd_ = end;
    RenderUtils::setText(start_, dateText(start));
    RenderUtils::setText(end_, QStringLiteral("~ ") + dateText(end));
}

void GroupItemDateTimeDurationPicker::setOptions(const GroupItemOptions& options)
{
    options_ = options.dateTimePeriodPickerOptions;
    label_->setFullText(options_->name);
    // A redraw with the period the page gave before keeps the period picked last.
    if (shownStart_.isNull() || options_->startDate != givenStart_ || options_->endDate != givenEnd_) {
        // The page's period is remembered as given, even when its end is raised for display.
        // Remembering the raised end would make the next redraw look like a new period and drop
        // the user's pick.
        givenStart_ = options_->startDate;
        givenEnd_ = options_->endDate;
        // A period from 10:00 to 09:00 is shown as 10:00 to 10:00.
        setShown(givenStart_, givenEnd_ < givenStart_ ? givenStart_ : givenEnd_);
    }
    setTappable(bool(options_->onPicker));
}

void GroupItemDateTimeDurationPicker::tapped()
{
    if (options_ && options_->onPicker)
        pickPeriod(PageContext::of(this), this, options_, shownStart_, shownEnd_);
}

// ---- GroupItemStringPicker

GroupItemStringPicker::GroupItemStringPicker(QWidget* parent) : GroupItemRow(parent)
{
    setObjectName(QStringLiteral("groupItemStringPicker"));
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    tips_ = addInfoIcon(layout_);
    label_ = addLabel(this, layout_, QStringLiteral("label"), 5, Qt::AlignLeft);
    value_ = addLabel(this, layout_, QStringLiteral("value"), 5, Qt::AlignRight);
    layout_->addSpacing(kGap);
    addIcon(this, layout_, Icon::chevronDown, 16);
}

// Turns the selected key into the text for the row. A key that is not among the pairs is shown as
// it is, and nothing selected gives an empty text.
QString GroupItemStringPicker::shownValue(const GroupItemStringPickerOptions& options)
{
    if (!options.selected)
        return {};
    if (options.tuples) {
        QString shown = *options.selected;
        // The loop runs to the end, so the last label wins if a key occurs twice.
        for (const auto& [key, label] : *options.tuples)
            if (key == *options.selected)
                shown = label;
        return shown;
    }
    return *options.selected;
}

void GroupItemStringPicker::setOptions(const GroupItemOptions& options)
{
    options_ = options.stringPickerOptions;
    setTips(tips_, options_->tips);
    label_->setFullText(options_->name);
    value_->setFullText(shownValue(*options_));
    setShares(layout_, label_, value_, options_->textWidthPercent);
    setTappable(bool(options_->onPicker));
}

void GroupItemStringPicker::tapped()
{
    if (options_ && options_->onPicker)
        pickChoice(PageContext::of(this), options_);
}
