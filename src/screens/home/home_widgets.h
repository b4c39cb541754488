#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "foundation/return_result.h"
#include "ui/icon_set.h"

class HomeWidgetOptions;
class QWidget;
class Translations;

// The record of the home card layout file "home_widgets_custom.json": {"widgets": [card ids]}.
struct WidgetImportExport {
    QStringList widgets;

    // Absent leaves the record as it is; otherwise the text items of an array "widgets" in order
    // (other items dropped, repeats kept), and the empty list for anything else.
    void fromJson(const nlohmann::ordered_json* map);
    nlohmann::ordered_json toJson() const;
};

// One card of the registry as the grid takes it: the card widget, its span in grid units and its id.
struct HomeGridItem {
    QWidget* card = nullptr;
    int span = 4;
    QString id;
};

// The registry of the home cards: which ids exist on this platform, their names, icons, spans and the
// default layout, and how a card is built from the home screen's option records.
class HomeWidgets {
public:
    static QStringList getAllWidgetIds();
    static QStringList getDefaultWidgetIds();
    // Empty for an id the registry does not know.
    static QString getWidgetNameById(const QString& id, const Translations& texts);
    // None for the outbound-mode card and unknown ids.
    static std::optional<Icon> getWidgetIconById(const QString& id);
    // Grid units the card spans; 0 for an unknown id.
    static int getWidgetSpanById(const QString& id);
    // The card is created under `parent` (its theme and texts). None when the id is unknown here, its
    // platform condition fails or its option record is absent.
    static std::optional<HomeGridItem> createWidget(const QString& id, HomeWidgetOptions& options,
                                                    QWidget* parent = nullptr);
    // The saved layout (the default set when it is empty), unknown ids left out; an id named twice is
    // built once, where it first stands.
    static QList<HomeGridItem> getWidgets(HomeWidgetOptions& options, QWidget* parent = nullptr);
    // The ids a layout shows, in order: the same rule without building anything.
    static QStringList shownIds(const QStringList& layout);

    // Grid units across a window `width` logical pixels wide.
    static int gridUnits(double width);

    // Reads a layout file; the error is the path with " not exists" or " content is empty", or the
    // failure's own text.
    static ReturnResult<WidgetImportExport> getWidgetsFromFile(const QString& path);
    // Writes the layout file (two-space indented, UTF-8); absent on success, else the failure's text.
    static std::optional<QString> writeWidgetsFile(const QString& path, const QStringList& ids);

    static constexpr const char* kLayoutFileName = "home_widgets_custom.json";
};

// The platform conditions of the three cards that only some platforms build.
struct SystemProxyCard {
    static bool supportedCurrentPlatfrom();
};
struct PerAppCard {
    static bool supportedCurrentPlatfrom();
};
struct AppleTVCard {
    static bool supportedCurrentPlatfrom();
};
