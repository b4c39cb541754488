#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

#include "ui/lasy_rendering_state.h"

class PageHeader;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QToolButton;

// A look into the program's own files in the profile directory: logs (their newest part), the core's
// configuration, the stores, the settings and the remote-state files.
class FileContentViewerScreen : public LasyRenderingState {
    Q_OBJECT
public:
    // What a log shows at the most: its newest bytes, from the first whole line among them.
    static constexpr qint64 kLogTailBytes = 20480;

    FileContentViewerScreen();

    // The entries of the drop-down in their order; the first is "no file".
    static const QStringList& entries();
    // Whether the more menu offers emptying the entry.
    static bool clearable(const QString& entry);
    // The text shown for `entry` (a file name in the profile directory), "" when there is nothing to show.
    static QString loadContent(const QString& entry);
    // The last `budget` bytes of the file from the byte after the first line feed among them (the whole
    // file when it is shorter than that), "" when it cannot be read.
    static QString logTail(const QString& path, qint64 budget);

    QString chosen() const { return chosen_; }
    QString sizeText() const { return sizeText_; }
    QString content() const { return content_; }
    void choose(const QString& entry);

protected:
    void setupUi() override;
    void render() override;

private:
    QCoro::Task<void> showMore();
    QCoro::Task<void> share();
    QCoro::Task<void> clear();
    void requestReload();
    void scrollTo(int value);

    QString chosen_;
    QString sizeText_;
    QString content_;
    bool reload_ = true;

    PageHeader* header_ = nullptr;
    QToolButton* more_ = nullptr;
    QComboBox* files_ = nullptr;
    QToolButton* top_ = nullptr;
    QToolButton* bottom_ = nullptr;
    QLabel* size_ = nullptr;
    QPlainTextEdit* view_ = nullptr;
};
