#pragma once

#include <qcoro/qcorotask.h>

// The notices of the maker's service and of the bound ISP. The checks themselves come with the notice
// fetching; until then the event hub already starts the manager in its place.
class NoticeManager {
public:
    static QCoro::Task<> init();
    static bool started() { return started_; }
    static void resetForTest() { started_ = false; }

private:
    static inline bool started_ = false;
};
