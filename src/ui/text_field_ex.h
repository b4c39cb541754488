#pragma once

#include <QLineEdit>

// The text field every form uses; it adds nothing to QLineEdit and exists so that forms share one type.
// A text written into it by a render (RenderUtils::setText) or a dialog opens showing its start.
class TextFieldEx : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
};
