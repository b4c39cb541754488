#pragma once

#include <QLineEdit>

// The text field every form uses, so that forms share one type.
// A text written into it by a render (RenderUtils::setText) or a dialog opens showing its start.
class TextFieldEx : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

    // A field that reads as a label (one without a frame) draws a value wider than itself cut at the
    // end with an ellipsis while it has no focus, as a label does, instead of losing glyphs at its edge;
    // the whole value is back the moment it is edited.
    void setElidedWhileIdle(bool on);
    // Whether the value is drawn elided now.
    bool showsElided() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRoom() const;

    bool elidedWhileIdle_ = false;
};
