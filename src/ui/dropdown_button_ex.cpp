/*
 * Keeps the chosen value apart from the listed entries: a change of either one, or a pick, ends by
 * looking the value up among the entries and showing the first equal one, or none, while only a
 * pick reaches the callback.
 */
#include "ui/dropdown_button_ex.h"

DropdownButtonEx::DropdownButtonEx(QWidget* parent) : QComboBox(parent)
{
    connect(this, &QComboBox::activated, this, &DropdownButtonEx::userPicked);
}

void DropdownButtonEx::setEntries(const QList<Entry>& entries)
{
    if (entries == entries_ && count() == entries.size())
        return;  // a render with the same entries must not rebuild the list
    entries_ = entries;
    updating_ = true;
    clear();
    for (const auto& entry : entries_)
        addItem(entry.label, entry.value);
    updating_ = false;
    showValue();
}

void DropdownButtonEx::setInitialValue(const std::optional<QVariant>& value)
{
    if (hasInitial_ && initial_ == value)
        return;
    hasInitial_ = true;
    initial_ = value;
    value_ = value;
    showValue();
}

void DropdownButtonEx::showValue()
{
    int index = -1;
    if (value_) {
        for (int i = 0; i < entries_.size(); ++i) {
            if (entries_[i].value == *value_) {
                index = i;
                break;
            }
        }
    }
    updating_ = true;
    setCurrentIndex(index);
    updating_ = false;
}

void DropdownButtonEx::userPicked(int index)
{
    if (updating_)
        return;
    value_ = index >= 0 && index < entries_.size() ? std::optional(entries_[index].value) : std::nullopt;
    if (onChanged_)
        onChanged_(value_);
    // The callback may have set another value or other entries, so the box is brought back in line
    // with value_.
    showValue();
}
