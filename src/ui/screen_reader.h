#pragma once

#include <QString>

class QAccessibleEvent;
class QWidget;

// Spoken announcements for screen readers, through Qt's accessibility API: the text becomes the name of
// a small live label in the window of `anchor`, and an alert event on that label asks the screen reader
// to read it. Nothing happens while the program's announcements are off (`AccessibilityUtils`), for an
// empty text, or without a window.
class ScreenReader {
public:
    static void announce(QWidget* anchor, const QString& text);

    // The object name of the live label.
    static constexpr const char* kLiveLabelName = "screenReaderAnnouncement";

    // Where the events go instead of the platform's accessibility bridge, which a test platform lacks
    // (Qt drops the events while no bridge is active).
    using EventSink = void (*)(QAccessibleEvent* event);
    static void setEventSinkForTest(EventSink sink);
    static void resetForTest();

private:
    static void send(QAccessibleEvent& event);
};
