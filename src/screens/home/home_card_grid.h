#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Grid;
struct HomeGridItem;
struct HomeWidgetOptions;
class LasyRenderingState;
class QScrollArea;
class QVBoxLayout;
class QWidget;
class SuperGrid;

// The card area of the home page: the cards in their grid under the header and the edit mode in which
// they are arranged, added and removed, saved, or read from and written to a layout file. Arrow keys
// scroll the area card by card.
class HomeCardGrid : public QObject {
    Q_OBJECT
public:
    // Told after a layout was saved, with the ids before and after.
    using Saved = std::function<void(const QStringList& before, const QStringList& after)>;

    // The area goes into `layout` of `page`; the cards are made over `options`.
    HomeCardGrid(LasyRenderingState& page, HomeWidgetOptions& options, QVBoxLayout* layout, Saved saved);

    bool editing() const { return editing_; }
    // The ids of the cards shown now, in order (the editable grid's while editing).
    QStringList ids() const;
    int units() const { return units_; }
    SuperGrid* editableGrid() const { return superGrid_; }
    QScrollArea* area() const { return scroll_; }

    // Builds the grid again when the shown cards, the theme, the language or the card alpha changed.
    void render();
    // The number of columns follows the window's width.
    void fitToWidth(int width);

    // Enters edit mode, or saves the arrangement and leaves it.
    QCoro::Task<> toggleEditing();
    // The sheet of cards not shown yet; a tapped one joins the editable grid.
    QCoro::Task<> addCard();
    QCoro::Task<> exportLayout();
    QCoro::Task<> importLayout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUnits(int units);
    void makeEditableGrid(const QList<HomeGridItem>& items);
    // Saves `ids` as the layout and leaves edit mode.
    QCoro::Task<> applyLayout(QStringList ids);
    QCoro::Task<std::optional<QString>> pickFile(bool save, QString suggestedName);
    QCoro::Task<> showLayoutError(QString text);
    bool scrollByCard(bool down);
    void fitBesideScrollBar();

    LasyRenderingState& page_;
    HomeWidgetOptions& options_;
    Saved saved_;
    bool editing_ = false;
    int units_ = 8;
    QString key_;
    QScrollArea* scroll_ = nullptr;
    QWidget* cardsBox_ = nullptr;
    QVBoxLayout* cardsLayout_ = nullptr;
    Grid* staticGrid_ = nullptr;
    SuperGrid* superGrid_ = nullptr;
    QWidget* cardsTail_ = nullptr;
};
