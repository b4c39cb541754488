#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "settings_kit/group_item.h"
#include "settings_kit/group_screen.h"

// Small pieces the TUN and DNS option pages share.
struct OptionPageSupport {
    using Duration = GroupItemTimerIntervalPickerOptions::Duration;
    using Build = std::function<QList<GroupItem>(PageContext context, GroupScreen::Refresh refresh)>;

    // A provider that answers at once with what `build` makes from the live settings.
    static GroupScreen::Provider provider(Build build);

    // A picked duration in whole seconds, kept within 5 s and 365 days.
    static qint64 clampedSeconds(Duration picked);
    static Duration seconds(qint64 value) { return std::chrono::seconds(value); }

    // A switch row storing through `store`; an inactive one has no callback and is drawn disabled.
    static GroupItemOptions toggle(const QString& name, bool value, bool active,
                                   std::function<void(bool)> store, std::optional<QString> tips = {});

    // The text a row shows for a server list: its only entry, or its first entry and "...".
    static QString listSummary(const QStringList& list);
};
