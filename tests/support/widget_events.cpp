/*
 * Drives widgets from a test without a real keyboard and records what happens to them. Key events
 * are sent straight to the target and are handled before the call returns, while
 * drainPostedEvents() works off what was queued meanwhile. Both the draining and the recorder
 * watch through an event filter on the application object, which must therefore exist; the filters
 * let each event pass.
 */
#include "support/widget_events.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QWidget>

namespace test {

namespace {

// Counts what the event loop delivers, timers aside (a repeating timer of the code under test would
// otherwise keep every round busy).
class DeliveryCounter : public QObject {
public:
    int delivered = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Timer)
            ++delivered;
        // False passes the event on, so counting changes nothing for the receiver.
        return false;
    }
};

bool isChange(QEvent::Type type)
{
    // Moves, resizes and input events are not among these, so they leave no entry.
    switch (type) {
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
        case QEvent::DynamicPropertyChange:
        case QEvent::ToolTipChange:
        case QEvent::EnabledChange:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::LayoutRequest:
        case QEvent::ContentsRectChange:
        case QEvent::Paint:
            return true;
        default:
            return false;
    }
}

}  // namespace

void drainPostedEvents(int maxRounds)
{
    DeliveryCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    // The limit ends the loop even when handlers keep posting new events.
    for (int round = 0; round < maxRounds; ++round) {
        counter.delivered = 0;
        QCoreApplication::sendPostedEvents();
        // The plain call above holds back deleteLater() requests made outside a running event
        // loop, so their type is named here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Timers still fire in a round but do not count; a round with other deliveries is followed
        // by another, up to the limit.
        if (counter.delivered == 0)
            break;
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
}

void typeText(QWidget* target, const QString& text)
{
    for (const QChar ch : text) {
        // The key code is 0 and only the text is set, so code that looks at key() needs pressKey()
        // instead.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &release);
    }
}

void pressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers)
{
    // These events carry no text, so a letter key sent this way types nothing into a text field.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

WidgetChangeRecorder::WidgetChangeRecorder(QWidget* root) : root_(root)
{
    QCoreApplication::instance()->installEventFilter(this);
}

WidgetChangeRecorder::~WidgetChangeRecorder()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool WidgetChangeRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (!root_ || !watched->isWidgetType() || !isChange(event->type()))
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    // isAncestorOf() holds only within one window, so a dialog whose parent is the root is not
    // recorded.
    if (widget != root_ && !root_->isAncestorOf(widget))
        return false;
    static const QMetaEnum types = QMetaEnum::fromType<QEvent::Type>();
    // An entry reads like "okButton (QPushButton): Paint"; a widget without an object name leaves
    // the first part empty. It is added before the widget handles the event.
    changes_ << QStringLiteral("%1 (%2): %3")
                    .arg(widget->objectName(), QString::fromLatin1(widget->metaObject()->className()),
                         QString::fromLatin1(types.valueToKey(event->type())));
    return false;
}

}  // namespace test
