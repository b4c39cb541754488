/*
 * Builds option rows that show a setting's current value and write an edit back through the same
 * field. Each builder reads the configuration once, when the row is made, and hands the row a
 * callback holding copies of the field and the look, because it runs long after the builder has
 * returned. The callback converts the input to the setting's type and calls `SettingRows::store`,
 * which applies the limit and then stages the value or saves it. Staged edits change the
 * configuration and the flags at once but reach the file only with a later
 * `SettingChange::commit`.
 */
#include "settings_kit/setting_rows.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "foundation/app_flags.h"
#include "ui/dialog_utils.h"

QCoro::Task<> SettingChange::commit(SettingEffect effect)
{
    // The flags are raised before the first suspension, so they stand as soon as the call returns,
    // even if the caller drops the task.
    flag(effect);
    auto saving = SettingManager::save();
    co_await std::move(saving);
}

void SettingChange::flag(SettingEffect effect)
{
    // Flags are only raised here, so a later change with a weaker effect does not cancel a rebuild
    // already asked for.
    switch (effect) {
        case SettingEffect::rebuildCore:
            AppFlags::settingsDirty = true;
            break;
        case SettingEffect::reload:
            AppFlags::serverDirty = true;
            break;
        case SettingEffect::uiOnly:
        case SettingEffect::nothing:
            break;
    }
}

namespace {

using RowDuration = GroupItemTimerIntervalPickerOptions::Duration;

// Plain counts come here, `int` ones by conversion, and optional ones go to the overload below, so
// `durationRow` can make the same call for all its field types.
std::optional<RowDuration> shownDuration(qint64 count, std::chrono::microseconds unit)
{
    return count * unit;
}

std::optional<RowDuration> shownDuration(const std::optional<qint64>& count, std::chrono::microseconds unit)
{
    if (!count)
        return std::nullopt;
    return *count * unit;
}

template <typename T>
GroupItemOptions durationRow(const QString& name, const SettingField<T>& field, SettingDuration<T> shape,
                             SettingRowLook look)
{
    auto options = std::make_shared<GroupItemTimerIntervalPickerOptions>();
    options->name = name;
    options->tips = look.tips;
    options->duration = shownDuration(field.of(SettingManager::getConfig()), shape.unit);
    options->flags = shape.flags;
    // A disabled row gets no callback, so a pick on it has nothing to run.
    if (look.enabled)
        options->onPicker = GroupCallbacks::now<bool, std::optional<RowDuration>>(
            [field, shape, look](bool cancelled, std::optional<RowDuration> picked) {
                if (cancelled)
                    return;
                if (!picked) {
                    // A pick without a duration is not a cancel: it stores `whenNone` where the
                    // shape has one. For an optional setting that value may itself be an engaged
                    // optional holding none, hence the test on the outer one only.
                    if (shape.whenNone)
                        SettingRows::store(field, *shape.whenNone, look, SettingRows::Edit::picked);
                    return;
                }
                // Whole units, cut towards zero, before the field's limit.
                SettingRows::store(field, T(*picked / shape.unit), look, SettingRows::Edit::picked);
            });
    return {.timerIntervalPickerOptions = options};
}

// A text field row drawn as `look` says; a disabled one takes no keystroke.
GroupItemOptions withFieldLook(GroupItemOptions row, const SettingRowLook& look)
{
    // The row must carry text field options, as those made by `textField` and `numberField` do.
    auto& o = *row.textFieldOptions;
    o.tips = look.tips;
    o.enabled = look.enabled;
    // `text` and `number` install their callback whatever the look says, so it has to be taken out
    // here.
    if (!look.enabled)
        o.onChanged = {};
    return row;
}

}  // namespace

GroupItemOptions SettingRows::toggle(const QString& name, const SettingField<bool>& field,
                                     SettingRowLook look)
{
    GroupCallback<bool> onSwitch;
    // A flip counts as typed, so staging it raises the flag without comparing it with the stored
    // value.
    if (look.enabled)
        onSwitch = GroupCallbacks::now<bool>([field, look](bool on) { store(field, on, look, Edit::typed); });
    GroupItemOptions row = GroupItemShapes::toggle(name, field.of(SettingManager::getConfig()), onSwitch);
    row.switchOptions->tips = look.tips;
    return row;
}

SettingSwitch<QStringList> SettingRows::holding(QString entry)
{
    // Both functions keep their own copy of `entry`. Looking before appending keeps a second "on"
    // from adding the entry twice.
    return {.isOn = [entry](const QStringList& list) { return list.contains(entry); },
            .turn =
                [entry](QStringList& list, bool on) {
                    if (!on)
                        list.removeOne(entry);
                    else if (!list.contains(entry))
                        list.append(entry);
                }};
}

GroupItemOptions SettingRows::text(const QString& name, const SettingField<QString>& field,
                                   SettingRowLook look)
{
    GroupItemOptions row = GroupItemShapes::textField(
        name, field.of(SettingManager::getConfig()),
        [field, look](QString value) { store(field, std::move(value), look, Edit::typed); });
    return withFieldLook(std::move(row), look);
}

GroupItemOptions SettingRows::number(const QString& name, const SettingField<int>& field, SettingRowLook look)
{
    GroupItemOptions row = GroupItemShapes::numberField(
        name, QString::number(field.of(SettingManager::getConfig())), [field, look](const QString& text) {
            bool ok = false;
            const qint64 typed = text.toLongLong(&ok);
            // An empty text stays 0. "99999999999" parses as 64 bits and is clamped to 2147483647;
            // digits too long even for 64 bits fail to parse and give the same number. The field's
            // range comes after that, so with 2048 to 65535 a typed "80" stores 2048.
            int value = 0;
            if (!text.isEmpty())
                value = ok ? int(std::clamp<qint64>(typed, std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max()))
                           : std::numeric_limits<int>::max();
            store(field, value, look, Edit::typed);
        });
    return withFieldLook(std::move(row), look);
}

GroupItemOptions SettingRows::choice(const QString& name, Tuples tuples, const SettingField<QString>& field,
                                     SettingRowLook look)
{
    GroupCallback<QString> onPicker;
    if (look.enabled)
        onPicker = GroupCallbacks::now<QString>(
            [field, look](QString key) { store(field, std::move(key), look, Edit::picked); });
    GroupItemOptions row =
        GroupItemShapes::choice(name, std::move(tuples), field.of(SettingManager::getConfig()), onPicker);
    row.stringPickerOptions->tips = look.tips;
    return row;
}

GroupItemOptions SettingRows::choice(const QString& name, Tuples tuples, const SettingField<int>& field,
                                     SettingRowLook look)
{
    GroupCallback<QString> onPicker;
    if (look.enabled)
        onPicker = GroupCallbacks::now<QString>([field, look](const QString& key) {
            bool ok = false;
            const int value = key.toInt(&ok);
            // A key that is not an `int` stores nothing, rather than the 0 that `toInt` returns on
            // failure.
            if (ok)
                store(field, value, look, Edit::picked);
        });
    // The stored number becomes text to be matched with the keys, so those must be written as
    // `QString::number` writes them: "8", not "08".
    GroupItemOptions row = GroupItemShapes::choice(
        name, std::move(tuples), QString::number(field.of(SettingManager::getConfig())), onPicker);
    row.stringPickerOptions->tips = look.tips;
    return row;
}

GroupItemOptions SettingRows::choice(const QString& name, const QStringList& keys,
                                     const SettingField<QString>& field, SettingRowLook look)
{
    Tuples tuples;
    // Each text serves as key and label, so what the user reads is exactly what is stored.
    for (const QString& key : keys)
        tuples.append({key, key});
    return choice(name, std::move(tuples), field, std::move(look));
}

GroupItemOptions SettingRows::duration(const QString& name, const SettingField<qint64>& field,
                                       SettingDuration<qint64> shape, SettingRowLook look)
{
    return durationRow(name, field, std::move(shape), std::move(look));
}

GroupItemOptions SettingRows::duration(const QString& name, const SettingField<int>& field,
                                       SettingDuration<int> shape, SettingRowLook look)
{
    return durationRow(name, field, std::move(shape), std::move(look));
}

GroupItemOptions SettingRows::duration(const QString& name, const SettingField<std::optional<qint64>>& field,
                                       SettingDuration<std::optional<qint64>> shape, SettingRowLook look)
{
    return durationRow(name, field, std::move(shape), std::move(look));
}

GroupItemOptions SettingRows::listSummary(const QString& name, const QStringList& list, GroupCallback<> open,
                                          SettingRowLook look)
{
    // The summary is taken now; a list changed later shows only once the row is built again.
    GroupItemOptions row =
        GroupItemShapes::push(name, summaryOf(list), look.enabled ? std::move(open) : GroupCallback<>{});
    row.pushOptions->tips = look.tips;
    return row;
}

QString SettingRows::summaryOf(const QStringList& list)
{
    // `first()` needs a list that is not empty, so this case has to leave before it.
    if (list.isEmpty())
        return {};
    if (list.size() == 1)
        return list.first();
    return list.first() + QStringLiteral("...");
}

// Only asks: the caller stores the answer through `set` or `stage`. The field is taken by value so
// that it outlives the wait for the dialog.
QCoro::Task<std::optional<int>> SettingRows::askNumber(PageContext context, QString title,
                                                       SettingField<int> field)
{
    // Only `range` bounds the dialog. A field with a `limit` function instead, such as `tunMtu`,
    // is asked over every `int`, and its limit acts when the answer is stored.
    const SettingRange<int> range = field.range.value_or(
        SettingRange<int>{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()});
    const int current = field.of(SettingManager::getConfig());
    auto asked = DialogUtils::showIntInputDialog(context, std::move(title), current, range.lo, range.hi);
    co_return co_await std::move(asked);
}
