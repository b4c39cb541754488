#pragma once

#include <qcoro/qcorotask.h>

class DeviceUtils {
public:
    // Desktop windows have no orientation to lock.
    static QCoro::Task<bool> disableOrientation() { co_return false; }
};
