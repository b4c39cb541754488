#include "online/notice_manager.h"

QCoro::Task<> NoticeManager::init()
{
    started_ = true;
    co_return;
}
