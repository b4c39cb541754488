#pragma once

#include <QWidget>

// The spinning ring of the loading dialog (line width 2), in the palette's highlight colour.
class CircularProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgressIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double angle_ = 0;
};
