#pragma once

#include <QWidget>

class PageContext;
class QToolButton;

// The home page's header row: the settings button with its red dot and, while the cards are arranged,
// the buttons that add a card, read and write a layout file, and the edit button that saves.
class HomeHeader : public QWidget {
    Q_OBJECT
public:
    explicit HomeHeader(QWidget* parent);

    void render(const PageContext& context, bool editing, bool badge);
    // Where the menu key puts the focus while the cards are arranged.
    QToolButton* editButton() const { return editButton_; }

Q_SIGNALS:
    void settingsTapped();
    void addTapped();
    void importTapped();
    void exportTapped();
    void editTapped();

private:
    QToolButton* settingsButton_ = nullptr;
    QWidget* settingsDot_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QToolButton* importButton_ = nullptr;
    QToolButton* exportButton_ = nullptr;
    QToolButton* editButton_ = nullptr;
    bool dark_ = false;
    bool iconsSet_ = false;
};
