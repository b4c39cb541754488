/*
 * Gathers the accessible names of alert events in one static list, because the sink is a plain
 * function with no recorder object to write into; the constructor empties that list before it
 * installs the sink, and the destructor undoes both settings in reverse order.
 */
#include "support/announcement_recorder.h"

#include <QAccessible>
#include <QAccessibleInterface>

#include "platform/accessibility_utils.h"
#include "ui/screen_reader.h"

namespace test {

namespace {

QStringList& recorded()
{
    static QStringList texts;
    return texts;
}

void recordAlert(QAccessibleEvent* event)
{
    if (event->type() != QAccessible::Alert)
        return;
    if (QAccessibleInterface* target = event->accessibleInterface())
        recorded() << target->text(QAccessible::Name);
}

}  // namespace

AnnouncementRecorder::AnnouncementRecorder()
{
    recorded().clear();
    AccessibilityUtils::setAnnouncingForTest(true);
    ScreenReader::setEventSinkForTest(&recordAlert);
}

AnnouncementRecorder::~AnnouncementRecorder()
{
    ScreenReader::resetForTest();
    AccessibilityUtils::setAnnouncingForTest(false);
}

QStringList AnnouncementRecorder::texts() const
{
    return recorded();
}

}  // namespace test
