#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

// The file dialog for opening one file with one of `extensions`, for the screen that holds `parent`.
// Answers the picked path, none when cancelled; a test about something else than the picking answers
// in its place.
struct FilePicker {
    using Pick = std::function<QCoro::Task<std::optional<QString>>(QWidget* parent, QStringList extensions)>;
    static QCoro::Task<std::optional<QString>> pickFile(QWidget* parent, QStringList extensions);
    // The lower-cased extension of a file name, without its dot.
    static QString extensionOf(const QString& path);
    static void setPickForTest(Pick pick);
    static void resetForTest();

private:
    static inline Pick pickForTest_;
};
