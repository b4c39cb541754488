#include "settings_kit/setting_rows.h"

#include "foundation/app_flags.h"

QCoro::Task<> SettingChange::commit(SettingEffect effect)
{
    flag(effect);
    auto saving = SettingManager::save();
    co_await std::move(saving);
}

void SettingChange::flag(SettingEffect effect)
{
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

GroupItemOptions SettingRows::toggle(const QString& name, const SettingField<bool>& field,
                                     std::function<void()> redraw, std::optional<QString> tips)
{
    GroupItemOptions row = GroupItemShapes::toggle(name, field.of(SettingManager::getConfig()),
                                                   GroupCallbacks::now<bool>([field, redraw](bool on) {
                                                       SettingChange::set(field, on);
                                                       if (redraw)
                                                           redraw();
                                                   }));
    row.switchOptions->tips = std::move(tips);
    return row;
}

GroupItemOptions SettingRows::text(const QString& name, const SettingField<QString>& field,
                                   std::function<void()> redraw)
{
    return GroupItemShapes::textField(name, field.of(SettingManager::getConfig()),
                                      [field, redraw](QString value) {
                                          SettingChange::set(field, std::move(value));
                                          if (redraw)
                                              redraw();
                                      });
}

GroupItemOptions SettingRows::number(const QString& name, const SettingField<int>& field,
                                     std::function<void()> redraw)
{
    return GroupItemShapes::numberField(name, QString::number(field.of(SettingManager::getConfig())),
                                        [field, redraw](const QString& value) {
                                            SettingChange::set(field, value.toInt());
                                            if (redraw)
                                                redraw();
                                        });
}

GroupItemOptions SettingRows::choice(const QString& name, QList<std::pair<QString, QString>> tuples,
                                     const SettingField<QString>& field, std::function<void()> redraw)
{
    return GroupItemShapes::choice(name, std::move(tuples), field.of(SettingManager::getConfig()),
                                   GroupCallbacks::now<QString>([field, redraw](QString key) {
                                       SettingChange::set(field, std::move(key));
                                       if (redraw)
                                           redraw();
                                   }));
}
