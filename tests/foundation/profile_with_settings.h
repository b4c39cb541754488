#pragma once

#include "stores/setting_manager.h"
#include "support/temp_profile_dir.h"

// A temporary profile directory whose settings start from the defaults and are dropped afterwards.
class ProfileWithSettings : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        SettingManager::resetForTest();
    }
    void TearDown() override
    {
        SettingManager::resetForTest();
        TempProfileDir::TearDown();
    }
};
