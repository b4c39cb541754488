#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "settings_kit/group_item.h"
#include "stores/setting_config.h"
#include "stores/setting_manager.h"
#include "ui/page_context.h"

// What a change of a setting asks of the running program. Pages never decide it by hand: the setting
// names it once, and `SettingChange` turns it into the change flags.
enum class SettingEffect {
    // The core configuration is built from it: the next return to the home screen rebuilds and
    // reloads a running core (`AppFlags::settingsDirty`).
    rebuildCore,
    // The servers the running core holds changed: it reloads them (`AppFlags::serverDirty`).
    reload,
    // Only what the screens show; the page redraws.
    uiOnly,
    // Stored and nothing else.
    nothing,
};

// The bounds of a number setting, both included, as data: the setting's limit keeps a value within
// them, and the dialog that asks for the number shows and accepts the same bounds, so no page writes
// them a second time.
template <typename T>
struct SettingRange {
    T lo;
    T hi;
};

// One setting of `SettingConfig`: where it lives, what a change of it asks for, and what it may hold.
// `member` reaches the value inside a configuration, so nested sections bind as well as top-level
// members. `limit`, where given, brings a value into the setting's range before it is stored, or
// refuses it (no value); a number setting may give its `range` instead. Every row and every change of
// the setting goes through them, so no page can show the setting and forget its range.
template <typename T>
struct SettingField {
    using Member = T& (*)(SettingConfig&);
    using Limit = std::optional<T> (*)(T);
    Member member;
    SettingEffect effect;
    Limit limit = nullptr;
    std::optional<SettingRange<T>> range = {};

    T& of(SettingConfig& config) const { return member(config); }
    // `value` as the setting would store it; none where the setting refuses it.
    std::optional<T> limited(T value) const
    {
        if constexpr (std::is_arithmetic_v<T>) {
            if (range)
                value = std::clamp(value, range->lo, range->hi);
        }
        if (limit)
            return limit(std::move(value));
        return value;
    }
};

// A field over a top-level member (`settingOf<&SettingConfig::novice>`) or over a member of one of the
// sections (`settingIn<&SettingConfig::tun, &SettingConfigItemTUN::mtu>`), with its limit if it has one.
template <auto Member>
auto settingOf(
    SettingEffect effect,
    typename SettingField<std::remove_reference_t<decltype(std::declval<SettingConfig&>().*Member)>>::Limit
        limit = nullptr)
{
    using T = std::remove_reference_t<decltype(std::declval<SettingConfig&>().*Member)>;
    return SettingField<T>{[](SettingConfig& c) -> T& { return c.*Member; }, effect, limit};
}

template <auto Section, auto Member>
struct SettingInTypes {
    using S = std::remove_reference_t<decltype(std::declval<SettingConfig&>().*Section)>;
    using T = std::remove_reference_t<decltype(std::declval<S&>().*Member)>;
};

template <auto Section, auto Member>
auto settingIn(SettingEffect effect,
               typename SettingField<typename SettingInTypes<Section, Member>::T>::Limit limit = nullptr)
{
    using T = typename SettingInTypes<Section, Member>::T;
    return SettingField<T>{[](SettingConfig& c) -> T& { return (c.*Section).*Member; }, effect, limit};
}

// The same over a number setting kept within `range`.
template <auto Member, typename T>
requires std::is_arithmetic_v<T> SettingField<T> settingOf(SettingEffect effect, SettingRange<T> range)
{
    SettingField<T> field = settingOf<Member>(effect);
    field.range = range;
    return field;
}

template <auto Section, auto Member, typename T>
requires std::is_arithmetic_v<T> SettingField<T> settingIn(SettingEffect effect, SettingRange<T> range)
{
    SettingField<T> field = settingIn<Section, Member>(effect);
    field.range = range;
    return field;
}

// The one way a screen changes the settings. A change names its field, and the field its effect; the
// kit sets the flags the effect names and saves, awaiting the write here, so a caller may await the
// change or drop it and the write still finishes in order.
//
// Two timings: `set`/`edit` save at once; `stage` is for a page whose opener saves when it closes
// (`commit`), so a page of many edits writes the file once. A page stages through `SettingRows::stage`,
// the one staging name screens use, with the whole new value.
class SettingChange {
public:
    // Stores `value`, within the setting's limit, sets the flags its effect names and saves. Storing the
    // value it already has, or one the setting refuses, does nothing.
    template <typename T>
    static QCoro::Task<> set(SettingField<T> field, std::type_identity_t<T> value)
    {
        std::optional<T> next = field.limited(std::move(value));
        T& slot = field.of(SettingManager::getConfig());
        if (!next || slot == *next)
            co_return;
        slot = std::move(*next);
        auto saving = commit(field.effect);
        co_await std::move(saving);
    }

    // Runs `change` on the setting; when that changed it, sets the flags and saves as `set` does. What
    // the limit refuses is undone.
    template <typename T>
    static QCoro::Task<> edit(SettingField<T> field, std::type_identity_t<std::function<void(T&)>> change)
    {
        T& slot = field.of(SettingManager::getConfig());
        const T before = slot;
        change(slot);
        if (!keepWithinLimit(field, slot, before) || slot == before)
            co_return;
        auto saving = commit(field.effect);
        co_await std::move(saving);
    }

    // As `set` without the save, for the pages whose opener commits when they close. Every edit the
    // user makes there that the limit takes counts as a change, also one that stores the value again.
    template <typename T>
    static void stage(const SettingField<T>& field, std::type_identity_t<T> value)
    {
        std::optional<T> next = field.limited(std::move(value));
        if (!next)
            return;
        field.of(SettingManager::getConfig()) = std::move(*next);
        flag(field.effect);
    }

    // Saves the settings: what pages staged, or a change made to many settings at once (a reset, a
    // restore), whose flags `effect` names. The one place the settings are written from the screens.
    static QCoro::Task<> commit(SettingEffect effect);

    // Only the flags, for records outside the settings that their own store writes (servers,
    // selections, profiles).
    static void flag(SettingEffect effect);

private:
    // Brings an edited `slot` within the field's limit; a value the limit refuses is put back to `before`.
    template <typename T>
    static bool keepWithinLimit(const SettingField<T>& field, T& slot, const T& before)
    {
        std::optional<T> next = field.limited(slot);
        if (!next) {
            slot = before;
            return false;
        }
        slot = std::move(*next);
        return true;
    }
};

// How a row bound to a setting is drawn and stores an edit. A disabled row is greyed and takes no edit.
// By default an edit is staged for the page's opener to commit; `saveNow` saves each edit at once.
// `redraw` runs after every stored edit so the page shows what was stored.
struct SettingRowLook {
    bool enabled = true;
    std::optional<QString> tips = {};
    std::function<void()> redraw = {};
    bool saveNow = false;
};

// A duration picker over a setting kept in whole `unit`s, showing the given parts. `whenNone` is what a
// pick without a duration stores ("disable", or a picker that answers none); without it such a pick is
// ignored.
template <typename T>
struct SettingDuration {
    std::chrono::microseconds unit = std::chrono::seconds(1);
    TimeIntervalFlags flags;
    std::optional<T> whenNone = {};
};

// A switch over one side of a setting that holds more than a yes or a no (a list that holds an entry,
// an address open to every device): `isOn` reads the side from the stored value, `turn` sets it in a
// copy that is then stored as a row stores. `ask`, where given, is awaited before the switch turns (a
// warning to confirm); anything but yes leaves the setting as it was.
template <typename T>
struct SettingSwitch {
    std::function<bool(const T&)> isOn;
    std::function<void(T&, bool)> turn;
    std::function<QCoro::Task<bool>(bool)> ask = {};
};

// Option rows bound to a setting: each shows the field's value and stores an edit through the same
// field, within its limit, so a row names its setting once: `SettingRows::toggle(name, Fields::x,
// {enabled, tips})`. A value the limit refuses changes nothing and flags nothing; so does a pick (a
// choice, a duration) of what is stored, while every keystroke in a field counts as an edit.
struct SettingRows {
    using Tuples = QList<std::pair<QString, QString>>;

    static GroupItemOptions toggle(const QString& name, const SettingField<bool>& field,
                                   SettingRowLook look = {});
    // A switch over one side of `field`, which shows and stores that same field.
    template <typename T>
    static GroupItemOptions toggle(const QString& name, const SettingField<T>& field, SettingSwitch<T> side,
                                   SettingRowLook look = {})
    {
        GroupCallback<bool> onSwitch;
        if (look.enabled)
            onSwitch = [field, side, look](bool on) { return turn(field, side, look, on); };
        GroupItemOptions row =
            GroupItemShapes::toggle(name, side.isOn(field.of(SettingManager::getConfig())), onSwitch);
        row.switchOptions->tips = look.tips;
        return row;
    }
    // The side of a list setting that holds `entry`: turned on it appends the entry, off it drops it.
    static SettingSwitch<QStringList> holding(QString entry);
    // A text field; each keystroke is stored where the field's limit takes it.
    static GroupItemOptions text(const QString& name, const SettingField<QString>& field,
                                 SettingRowLook look = {});
    // The number keyboard and only digits; an empty field stores 0, a number beyond the setting's type
    // its largest value, both then within the field's limit.
    static GroupItemOptions number(const QString& name, const SettingField<int>& field,
                                   SettingRowLook look = {});
    // A picker over (stored key, label) pairs; for a number setting the keys are its numbers.
    static GroupItemOptions choice(const QString& name, Tuples tuples, const SettingField<QString>& field,
                                   SettingRowLook look = {});
    static GroupItemOptions choice(const QString& name, Tuples tuples, const SettingField<int>& field,
                                   SettingRowLook look = {});
    // A picker over an enumerated setting, keyed by the JSON texts of its values (`toJsonText`,
    // `fromJsonText`, which each enumeration of the settings declares beside it).
    template <typename E>
    requires std::is_enum_v<E>
    static GroupItemOptions choice(const QString& name, Tuples tuples, const SettingField<E>& field,
                                   SettingRowLook look = {})
    {
        GroupCallback<QString> onPicker;
        if (look.enabled)
            onPicker = GroupCallbacks::now<QString>([field, look](const QString& key) {
                const E stored = field.of(SettingManager::getConfig());
                store(field, fromJsonText(key, stored), look, Edit::picked);
            });
        GroupItemOptions row = GroupItemShapes::choice(
            name, std::move(tuples), toJsonText(field.of(SettingManager::getConfig())), onPicker);
        row.stringPickerOptions->tips = look.tips;
        return row;
    }
    // A picker over texts that are their own labels.
    static GroupItemOptions choice(const QString& name, const QStringList& keys,
                                   const SettingField<QString>& field, SettingRowLook look = {});
    static GroupItemOptions duration(const QString& name, const SettingField<qint64>& field,
                                     SettingDuration<qint64> shape, SettingRowLook look = {});
    static GroupItemOptions duration(const QString& name, const SettingField<int>& field,
                                     SettingDuration<int> shape, SettingRowLook look = {});
    static GroupItemOptions duration(const QString& name, const SettingField<std::optional<qint64>>& field,
                                     SettingDuration<std::optional<qint64>> shape, SettingRowLook look = {});
    // A push row naming a list by its first entry ("a", or "a..." for more), opening `open` on a tap.
    static GroupItemOptions listSummary(const QString& name, const QStringList& list, GroupCallback<> open,
                                        SettingRowLook look = {});
    static QString summaryOf(const QStringList& list);

    // Asks for a number of the setting in a dialog that shows and accepts the setting's range (any
    // number where it has none); none when the user cancels.
    static QCoro::Task<std::optional<int>> askNumber(PageContext context, QString title,
                                                     SettingField<int> field);

    // A setting changed outside a row (an action, a dialog's answer), staged or saved at once as the
    // rows do.
    template <typename T>
    static QCoro::Task<> set(const SettingField<T>& field, std::type_identity_t<T> value)
    {
        return SettingChange::set(field, std::move(value));
    }
    template <typename T>
    static void stage(const SettingField<T>& field, std::type_identity_t<T> value)
    {
        SettingChange::stage(field, std::move(value));
    }

    // Stores `value` as a row does: only where the limit takes it and, for a pick, where it differs
    // from what is stored; staged or saved as `look` says, then redraws.
    enum class Edit { typed, picked };
    template <typename T>
    static void store(const SettingField<T>& field, T value, const SettingRowLook& look, Edit edit)
    {
        const std::optional<T> next = field.limited(std::move(value));
        if (!next || (edit == Edit::picked && *next == field.of(SettingManager::getConfig())))
            return;
        if (look.saveNow)
            SettingChange::set(field, *next);
        else
            SettingChange::stage(field, *next);
        if (look.redraw)
            look.redraw();
    }

private:
    // By value: the switch's callback may be gone while `ask` is awaited.
    template <typename T>
    static QCoro::Task<> turn(SettingField<T> field, SettingSwitch<T> side, SettingRowLook look, bool on)
    {
        if (side.ask) {
            auto asked = side.ask(on);
            if (!co_await std::move(asked))
                co_return;
        }
        T value = field.of(SettingManager::getConfig());
        side.turn(value, on);
        store(field, std::move(value), look, Edit::typed);
    }
};
