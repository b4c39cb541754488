#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <functional>

#include "settings_kit/group_item.h"
#include "settings_kit/group_screen.h"

// What the TUN and DNS option pages share.
struct OptionPageSupport {
    using Build = std::function<QList<GroupItem>(PageContext context, GroupScreen::Refresh refresh)>;

    // A provider that answers at once with what `build` makes from the live settings.
    static GroupScreen::Provider provider(Build build);
};
