/*
 * Reads rows that are described as data and builds the common row shapes. kind() decides which
 * slot of a row counts and name() follows that choice, so the two agree. Each shape function
 * returns a row with a single slot set, and the special shapes start from the general ones:
 * toggleField from toggle, numberField from textField.
 */
#include "settings_kit/group_item.h"

#include <cmath>

GroupItemOptions::Kind GroupItemOptions::kind() const
{
    // The order of these tests is the rule for rows with several slots set: one with both
    // textOptions and pushOptions is a text row, and name() then gives the text label.
    if (textOptions)
        return Kind::text;
    if (textFieldOptions)
        return Kind::textField;
    if (switchOptions)
        return Kind::switchRow;
    if (pushOptions)
        return Kind::push;
    if (timerIntervalPickerOptions)
        return Kind::timerIntervalPicker;
    if (dateTimePeriodPickerOptions)
        return Kind::dateTimePeriodPicker;
    if (stringPickerOptions)
        return Kind::stringPicker;
    return Kind::none;
}

QString GroupItemOptions::name() const
{
    // kind() names a slot only when its pointer is set, so the cases need no null check.
    switch (kind()) {
        case Kind::text:
            return textOptions->name;
        case Kind::textField:
            return textFieldOptions->name;
        case Kind::switchRow:
            return switchOptions->name;
        case Kind::push:
            return pushOptions->name;
        case Kind::timerIntervalPicker:
            return timerIntervalPickerOptions->name;
        case Kind::dateTimePeriodPicker:
            return dateTimePeriodPickerOptions->name;
        case Kind::stringPicker:
            return stringPickerOptions->name;
        case Kind::none:
            break;
    }
    return {};
}

// Both shares lose their fraction, so they need not add up to 10: for 0.65 they make 9.
GroupItemShares GroupItemShares::of(double textWidthPercent)
{
    // Truncated, not rounded: 0.65 gives 3 and 6.
    return {int(std::trunc((1 - textWidthPercent) * 10)), int(std::trunc(textWidthPercent * 10))};
}

GroupItemOptions GroupItemShapes::text(const QString& name, const QString& value, GroupCallback<> onPush)
{
    auto options = std::make_shared<GroupItemTextOptions>();
    options->name = name;
    options->text = value;
    options->onPush = std::move(onPush);
    return {.textOptions = options};
}

GroupItemOptions GroupItemShapes::toggle(const QString& name, std::optional<bool> value,
                                         GroupCallback<bool> onSwitch)
{
    auto options = std::make_shared<GroupItemSwitchOptions>();
    options->name = name;
    options->switchValue = value;
    options->onSwitch = std::move(onSwitch);
    return {.switchOptions = options};
}

GroupItemOptions GroupItemShapes::toggleField(const QString& name, bool& field)
{
    // The callback writes through this pointer, but the switch shows a copy of the value taken
    // now; a later change of the field shows only in a newly built row.
    bool* target = &field;
    return toggle(name, field, GroupCallbacks::now<bool>([target](bool on) { *target = on; }));
}

GroupItemOptions GroupItemShapes::push(const QString& name, const QString& value, GroupCallback<> onPush)
{
    auto options = std::make_shared<GroupItemPushOptions>(name);
    // An empty value still sets the optional, unlike subPage, which leaves it unset.
    options->text = value;
    options->onPush = std::move(onPush);
    return {.pushOptions = options};
}

GroupItemOptions GroupItemShapes::choice(const QString& name, QList<std::pair<QString, QString>> tuples,
                                         std::optional<QString> selected, GroupCallback<QString> onPicker)
{
    auto options = std::make_shared<GroupItemStringPickerOptions>();
    options->name = name;
    options->tuples = std::move(tuples);
    options->selected = std::move(selected);
    options->onPicker = std::move(onPicker);
    return {.stringPickerOptions = options};
}

GroupItemOptions GroupItemShapes::textField(const QString& name, const QString& value,
                                            std::function<void(QString)> store)
{
    auto options = std::make_shared<GroupItemTextFieldOptions>();
    options->name = name;
    options->text = value;
    options->textWidthPercent = 0.6;
    // The store function is plain code, so it is wrapped to answer a task that does its work at
    // once.
    options->onChanged = GroupCallbacks::now<QString>(std::move(store));
    return {.textFieldOptions = options};
}

GroupItemOptions GroupItemShapes::numberField(const QString& name, const QString& value,
                                              std::function<void(QString)> store)
{
    GroupItemOptions row = textField(name, value, std::move(store));
    row.textFieldOptions->keyboardType = GroupKeyboardType::number;
    // The pattern also matches an empty text, so the field can be cleared and the store function
    // must cope with an empty string. It gets text, not a number, and no upper limit is applied
    // here.
    row.textFieldOptions->inputFormatters = {QRegularExpression(QStringLiteral("[0-9]*"))};
    return row;
}

GroupItemOptions GroupItemShapes::subPage(const QString& name, GroupCallback<> open)
{
    auto options = std::make_shared<GroupItemPushOptions>(name);
    // By GroupItemShares::of this is 7 parts label to 3 parts value.
    options->textWidthPercent = 0.3;
    options->onPush = std::move(open);
    return {.pushOptions = options};
}
