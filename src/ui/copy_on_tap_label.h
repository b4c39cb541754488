#pragma once

#include <QLabel>
#include <QString>
#include <functional>

// A label that puts a text on the clipboard when it is tapped: a value shown beside it, read at the tap.
class CopyOnTapLabel : public QLabel {
public:
    explicit CopyOnTapLabel(std::function<QString()> value, QWidget* parent = nullptr);

    // Puts `text` on the clipboard; a missing clipboard is not worth a word to the user.
    static void copy(const QString& text);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<QString()> value_;
};
