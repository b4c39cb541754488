#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>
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

class SettingChange {
public:
    // Stores `value` in the setting, saves the settings (not awaited) and sets the flags the setting's
    // effect names. Storing the value it already has does nothing.
    template <typename T>
    static void set(const SettingField<T>& field, T value)
    {
        T& slot = field.of(SettingManager::getConfig());
        if (slot == value)
            return;
        slot = std::move(value);
        saveAndFlag(field.effect);
    }

    // For a change made to several settings at once: saves and sets the flags of `effect`.
    static void saveAndFlag(SettingEffect effect);
    // Only the flags of `effect`, for a page that saves when it closes.
    static void flag(SettingEffect effect);
};

// Option rows bound to a setting: each shows the setting's value and stores an edit through
// `SettingChange::set`, then runs `redraw` so the page shows what was stored.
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
