#pragma once

#include <QWidget>

// A thin horizontal line between list rows, in the text colour of the current palette.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
