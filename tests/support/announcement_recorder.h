#pragma once

#include <QStringList>

namespace test {

// Takes the screen reader's accessibility events for as long as it lives, with the program's
// announcements on, and keeps what a screen reader would read for each alert: the name of the alert's
// object in Qt's accessibility tree. Only one may live at a time.
class AnnouncementRecorder {
public:
    AnnouncementRecorder();
    ~AnnouncementRecorder();
    AnnouncementRecorder(const AnnouncementRecorder&) = delete;
    AnnouncementRecorder& operator=(const AnnouncementRecorder&) = delete;

    QStringList texts() const;
};

}  // namespace test
