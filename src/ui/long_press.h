#pragma once

#include <QObject>
#include <QTimer>

// A left press held for kLongPressMs is a long press: `fired` is emitted while the button is still down,
// and the release that ends it is no tap. The widget's own mouse handlers feed it; the cards, the
// option rows and the row kit's list share it.
class LongPress : public QObject {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    explicit LongPress(QObject* parent);
    // A left press began.
    void start();
    // The press left what it began on: no long press now.
    void cancel();
    // The press ended; answers whether it had fired (its release is then no tap).
    bool finish();

Q_SIGNALS:
    void fired();

private:
    QTimer timer_;
    bool fired_ = false;
};
