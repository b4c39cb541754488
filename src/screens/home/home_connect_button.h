#pragma once

#include <QAbstractButton>

class QVariantAnimation;

// The round connect control: a shield with a check mark (green) while connected, with a cross (red)
// while not, and a red shield with a check mark that keeps turning while a change is under way.
class HomeConnectButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kIconSize = 32;
    static constexpr int kSize = 60;

    explicit HomeConnectButton(QWidget* parent = nullptr);

    // Writes only what changed.
    void setLook(bool connected, bool busy);
    bool connected() const { return connected_; }
    bool busy() const { return busy_; }

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool connected_ = false;
    bool busy_ = false;
    double angle_ = 0;
    QVariantAnimation* spin_ = nullptr;
};
