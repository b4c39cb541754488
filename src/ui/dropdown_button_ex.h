#pragma once

#include <QComboBox>
#include <QList>
#include <QVariant>
#include <functional>
#include <optional>

// A dropdown whose current value is kept by the widget itself, so that a value which is not among the
// entries (a unit the caller did not offer, a choice that is not in the list) stays the value without
// failing; the box then shows no entry.
class DropdownButtonEx : public QComboBox {
    Q_OBJECT
public:
    struct Entry {
        QVariant value;
        QString label;
        bool operator==(const Entry&) const = default;
    };
    using ChangeCallback = std::function<void(const std::optional<QVariant>&)>;

    explicit DropdownButtonEx(QWidget* parent = nullptr);

    void setEntries(const QList<Entry>& entries);
    // Takes `value` only when it differs from the initial value given before, so a rebuild with the same
    // initial value keeps what the user chose.
    void setInitialValue(const std::optional<QVariant>& value);
    void setOnChanged(ChangeCallback callback) { onChanged_ = std::move(callback); }

    std::optional<QVariant> value() const { return value_; }

private:
    void showValue();
    void userPicked(int index);

    QList<Entry> entries_;
    std::optional<QVariant> initial_;
    bool hasInitial_ = false;
    std::optional<QVariant> value_;
    ChangeCallback onChanged_;
    bool updating_ = false;
};
