#include "ui/screen_reader.h"

#include <QAccessible>
#include <QLabel>
#include <QWidget>

#include "platform/accessibility_utils.h"

namespace {

// Where a test takes the events; none for the platform's bridge.
ScreenReader::EventSink& eventSinkSeam()
{
    static ScreenReader::EventSink sink = nullptr;
    return sink;
}

}  // namespace

void ScreenReader::announce(QWidget* anchor, const QString& text)
{
    if (!AccessibilityUtils::isAnnouncing() || text.isEmpty() || !anchor)
        return;
    QWidget* window = anchor->window();
    auto* label = window->findChild<QLabel*>(QLatin1String(kLiveLabelName), Qt::FindDirectChildrenOnly);
    if (!label) {
        // Shown but one pixel and empty: a hidden widget is left out of the accessibility tree, and
        // the label must never show through the page.
        label = new QLabel(window);
        label->setObjectName(QLatin1String(kLiveLabelName));
        label->setGeometry(0, 0, 1, 1);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->show();
        label->lower();
    }
    // The name change itself reaches the bridge through Qt; the alert asks for it to be read now.
    label->setAccessibleName(text);
    QAccessibleEvent alert(label, QAccessible::Alert);
    send(alert);
}

void ScreenReader::send(QAccessibleEvent& event)
{
    if (const ScreenReader::EventSink sink = eventSinkSeam())
        sink(&event);
    else
        QAccessible::updateAccessibility(&event);
}

void ScreenReader::setEventSinkForTest(EventSink sink)
{
    eventSinkSeam() = sink;
}

void ScreenReader::resetForTest()
{
    eventSinkSeam() = nullptr;
}
