#pragma once

#include <qcoro/qcorotask.h>
#include <QColor>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// One choice of the multi-select screen.
struct MultiSelectScreenDateItem {
    QString id;                   // what the caller's list of chosen ids holds
    QString name;                 // what the user reads
    std::optional<QColor> color;  // the text's colour; none: the theme's text colour

    bool operator==(const MultiSelectScreenDateItem&) const = default;
};

// What the kit's widgets hand to the multi-select screen when they push its route (UiRoutes): the
// screen lives in the option-page kit above this layer, so it is reached through the route registry.
struct MultiSelectRequest {
    using Loader = std::function<QCoro::Task<QList<MultiSelectScreenDateItem>>()>;

    QString title;
    Loader loadItems;
    // Edited in place by the screen while the user ticks; the same list is the route's answer on done.
    std::shared_ptr<QStringList> selectedIds;
};
Q_DECLARE_METATYPE(MultiSelectRequest)
