#pragma once

#include "ui/lasy_rendering_state.h"

class PageHeader;
class QLabel;
class QPlainTextEdit;
class QToolButton;

// A developer tool: the program's string hash of a typed text, copied to the clipboard in decimal.
class HashStringScreen : public LasyRenderingState {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 500;

    HashStringScreen();

    // The one-at-a-time hash of the text's UTF-16 code units, kept to 30 bits and never 0.
    static quint32 stringHash(const QString& text);

protected:
    void setupUi() override;
    void render() override;

private:
    void copyHash();

    PageHeader* header_ = nullptr;
    QToolButton* done_ = nullptr;
    QPlainTextEdit* field_ = nullptr;
    QLabel* counter_ = nullptr;
};
