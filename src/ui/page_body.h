#pragma once

#include <QMargins>
#include <QScrollArea>
#include <QString>

class PageHeader;
class QHBoxLayout;
class QVBoxLayout;

// What a page holds under its PageHeader when it may be taller than the window: a scroll area without
// a frame or a sideways bar, showing the page's background, and one column the page fills with its
// rows. `end()` closes the column, so a short page keeps its rows at the top.
class PageBody : public QScrollArea {
    Q_OBJECT
public:
    struct Look {
        QMargins margins{12, 0, 12, 12};
        int spacing = -1;  // the style's own unless given
        Qt::ScrollBarPolicy vertical = Qt::ScrollBarAsNeeded;
    };

    PageBody(QWidget* page, const QString& objectName, Look look);
    PageBody(QWidget* page, const QString& objectName) : PageBody(page, objectName, Look{}) {}

    // The widget inside the scroll area: the parent of the rows.
    QWidget* content() const { return content_; }
    QVBoxLayout* column() const { return column_; }
    void end();

    // A page laid out as its header over what follows: a column without margins, `spacing` apart; the
    // page adds its body (with stretch 1) and anything else below the header to it.
    static QVBoxLayout* stack(QWidget* page, PageHeader* header, int spacing = 0);
    // The row of several actions that share the header's one action box.
    static QHBoxLayout* actionRow(QWidget* box, int spacing = 0);

private:
    QWidget* content_;
    QVBoxLayout* column_;
};
