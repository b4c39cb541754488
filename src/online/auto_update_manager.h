#pragma once

#include <qcoro/qcorotask.h>

// The update offers of the maker's service. The checks themselves come with the update fetching; until
// then the start and the shut-down road already call the manager in their places.
class AutoUpdateManager {
public:
    static QCoro::Task<> init();
    static QCoro::Task<> uninit();
    static bool started() { return started_; }
    static void resetForTest() { started_ = false; }

private:
    static inline bool started_ = false;
};
