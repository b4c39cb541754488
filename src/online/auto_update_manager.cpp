#include "online/auto_update_manager.h"

QCoro::Task<> AutoUpdateManager::init()
{
    started_ = true;
    co_return;
}

QCoro::Task<> AutoUpdateManager::uninit()
{
    started_ = false;
    co_return;
}
