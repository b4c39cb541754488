#pragma once

#include <QIcon>
#include <QString>
#include <functional>

#include "screens/home/home_widget_options.h"

class CommonCard;
class QToolButton;
class QWidget;

// The card shells of the home grid. Every card is a `CommonCard` named "homeCard_<id>" whose property
// "homeCardId" holds its id, so the grid's order can be read back from the widgets.
class HomeCards {
public:
    static constexpr const char* kIdProperty = "homeCardId";

    // The card's id, empty for a widget that is no card.
    static QString idOf(const QWidget* card);
    // The card at or above `widget` inside the grid, none when there is none.
    static QWidget* cardAt(QWidget* widget);

    // One row of the home screen's bottom sheets: an icon (none for an empty one) and a text.
    static QToolButton* sheetRow(const QString& name, const QString& text, const QIcon& icon = {});
    static constexpr int kSheetIconSize = 24;
    // The icon of the card `id` in the add sheet and the card's header; empty for a card without one.
    static QIcon widgetIcon(const QString& id, int size, const QColor& color);

    // A shortcut: header only, 50 px high.
    static CommonCard* textCard0(const QString& id, const HomeWidgetCard0Options& options,
                                 QWidget* parent = nullptr);
    // One live line under the header.
    static CommonCard* textCard1(const QString& id, const HomeWidgetCard1Options& options,
                                 QWidget* parent = nullptr);
    // Two live lines under the header.
    static CommonCard* textCard2Line(const QString& id, const HomeWidgetCard2Options& options,
                                     QWidget* parent = nullptr);

    // The shell every card shares: header (icon and title of the registry) unless `withHeader` is off,
    // `content` below it, the given height, the settings' card alpha.
    static CommonCard* shell(const QString& id, QWidget* content, double height, std::function<void()> onTap,
                             std::function<void()> onLongPress = {}, bool withHeader = true,
                             QWidget* parent = nullptr);
};
