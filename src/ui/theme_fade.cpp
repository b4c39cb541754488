/*
 * Lays a picture of each visible window over it and fades that picture out. The pictures must be
 * taken before the new theme is installed. Running covers are kept in one shared list, so a second
 * change can drop them first.
 */
#include "ui/theme_fade.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

namespace {

// Guarded pointers, since a cover also dies when its fade ends or its window is destroyed; such
// entries read as null.
QList<QPointer<QLabel>>& covers()
{
    static QList<QPointer<QLabel>> shown;
    return shown;
}

bool fadesWindow(const QWidget* window)
{
    if (!window->isVisible() || window->isMinimized() || window->size().isEmpty())
        return false;
    // Menus, tool tips and drop-downs close or repaint on their own before a fade would be seen.
    const Qt::WindowType type = window->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

}  // namespace

void ThemeFade::coverShownWindows()
{
    // Must come before grab(), or a half-faded old cover would be part of the new picture.
    finish();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!fadesWindow(window))
            continue;
        const QPixmap before = window->grab();
        auto* cover = new QLabel(window);
        cover->setObjectName(QStringLiteral("themeFade"));
        cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        cover->setFocusPolicy(Qt::NoFocus);
        cover->setPixmap(before);
        cover->setGeometry(window->rect());
        auto* effect = new QGraphicsOpacityEffect(cover);
        effect->setOpacity(1.0);
        cover->setGraphicsEffect(effect);
        cover->show();
        cover->raise();
        auto* fade = new QPropertyAnimation(effect, "opacity", cover);
        fade->setDuration(kDurationMs);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        // The effect and the animation are children of the cover and go with it.
        QObject::connect(fade, &QPropertyAnimation::finished, cover, &QObject::deleteLater);
        fade->start();
        covers().append(cover);
    }
}

void ThemeFade::finish()
{
    QList<QPointer<QLabel>> running;
    // deleting a null entry does nothing.
    running.swap(covers());
    for (const QPointer<QLabel>& cover : running)
        delete cover.data();
}
