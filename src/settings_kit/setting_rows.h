#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "settings_kit/group_item.h"
#include "stores/setting_config.h"
#include "stores/setting_manager.h"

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

// One setting of `SettingConfig`: where it lives and what a change of it asks for. `member` reaches
// the value inside a configuration, so nested sections bind as well as top-level members.
template <typename T>
struct SettingField {
    using Member = T& (*)(SettingConfig&);
    Member member;
    SettingEffect effect;

    T& of(SettingConfig& config) const { return member(config); }
};

// A field over a top-level member (`settingOf<&SettingConfig::novice>`) or over a member of one of the
// sections (`settingIn<&SettingConfig::tun, &SettingConfigItemTUN::mtu>`).
template <auto Member>
auto settingOf(SettingEffect effect)
{
    using T = std::remove_reference_t<decltype(std::declval<SettingConfig&>().*Member)>;
    return SettingField<T>{[](SettingConfig& c) -> T& { return c.*Member; }, effect};
}

template <auto Section, auto Member>
auto settingIn(SettingEffect effect)
{
    using S = std::remove_reference_t<decltype(std::declval<SettingConfig&>().*Section)>;
    using T = std::remove_reference_t<decltype(std::declval<S&>().*Member)>;
    return SettingField<T>{[](SettingConfig& c) -> T& { return (c.*Section).*Member; }, effect};
}

// The one way a screen changes the settings. A change names its field, and the field its effect; the
// kit sets the flags the effect names and saves, awaiting the write here, so a caller may await the
// change or drop it and the write still finishes in order.
//
// Two timings: `set`/`edit` save at once; `stage`/`stageEdit` are for a page whose opener saves when it
// closes (`commit`), so a page of many edits writes the file once.
class SettingChange {
public:
    // Stores `value` in the setting, sets the flags its effect names and saves. Storing the value it
    // already has does nothing.
    template <typename T>
    static QCoro::Task<> set(SettingField<T> field, std::type_identity_t<T> value)
    {
        T& slot = field.of(SettingManager::getConfig());
        if (slot == value)
            co_return;
        slot = std::move(value);
        auto saving = commit(field.effect);
        co_await std::move(saving);
    }

    // Runs `change` on the setting; when that changed it, sets the flags and saves as `set` does.
    template <typename T>
    static QCoro::Task<> edit(SettingField<T> field, std::type_identity_t<std::function<void(T&)>> change)
    {
        T& slot = field.of(SettingManager::getConfig());
        const T before = slot;
        change(slot);
        if (slot == before)
            co_return;
        auto saving = commit(field.effect);
        co_await std::move(saving);
    }

    // As `set` and `edit` without the save, for the pages whose opener commits when they close. Every
    // edit the user makes there counts as a change, also one that stores the value again.
    template <typename T>
    static void stage(const SettingField<T>& field, std::type_identity_t<T> value)
    {
        field.of(SettingManager::getConfig()) = std::move(value);
        flag(field.effect);
    }

    template <typename T>
    static void stageEdit(const SettingField<T>& field,
                          const std::type_identity_t<std::function<void(T&)>>& change)
    {
        change(field.of(SettingManager::getConfig()));
        flag(field.effect);
    }

    // Saves the settings: what pages staged, or a change made to many settings at once (a reset, a
    // restore), whose flags `effect` names. The one place the settings are written from the screens.
    static QCoro::Task<> commit(SettingEffect effect);

    // Only the flags, for records outside the settings that their own store writes (servers,
    // selections, profiles).
    static void flag(SettingEffect effect);
};

// Option rows bound to a setting: each shows the setting's value and stores an edit through
// `SettingChange::set` (saved at once), then runs `redraw` so the page shows what was stored.
struct SettingRows {
    static GroupItemOptions toggle(const QString& name, const SettingField<bool>& field,
                                   std::function<void()> redraw, std::optional<QString> tips = {});
    static GroupItemOptions text(const QString& name, const SettingField<QString>& field,
                                 std::function<void()> redraw);
    // The number keyboard and only digits; an empty field stores 0.
    static GroupItemOptions number(const QString& name, const SettingField<int>& field,
                                   std::function<void()> redraw);
    // `tuples` are (stored key, label).
    static GroupItemOptions choice(const QString& name, QList<std::pair<QString, QString>> tuples,
                                   const SettingField<QString>& field, std::function<void()> redraw);
};
