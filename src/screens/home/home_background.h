#pragma once

#include <qcoro/qcorotask.h>
#include <QImage>
#include <QString>

class LasyRenderingState;
class QPainter;

// The home page's background image: the local file or the cached remote image the settings name,
// fitted to the page's height. A remote image that fails to load is not asked for again.
class HomeBackground {
public:
    explicit HomeBackground(LasyRenderingState& page) : page_(page) {}

    // Loads the image the settings name now, when it changed since the last call.
    void render();
    void paint(QPainter& painter) const;

    QString path() const { return path_; }
    QString failedImage() const { return failedImage_; }

private:
    QCoro::Task<> loadRemote(QString url);

    LasyRenderingState& page_;
    QString key_;
    QString path_;
    QImage image_;
    QString failedImage_;
    QString loading_;
};
