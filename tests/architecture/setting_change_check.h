#pragma once

#include <QString>
#include <vector>

#include "architecture/source_scan.h"

namespace settingchange {

// Every line below `root` (comments aside) that sets a change flag of `AppFlags` by hand, writes the
// settings through `SettingManager` itself, stages a change through `SettingChange` rather than a row of
// `SettingRows` (which shows and stores one field, within its limit), turns a yes-or-no field by hand
// (stages its other value read from the field, a switch row built around the kit's instead of its
// `SettingRows::toggle`), or changes a member of the settings
// by hand: an assignment
// or a changing call on `SettingManager::getConfig()`, on a file's helper that returns the settings for
// writing, or on a reference bound to them in a block still open. Screens change settings through
// `SettingChange`, which sets the flags a setting's effect names and awaits the save in one place: a
// flag set by hand is the one a later edit forgets, and then the core is never rebuilt and nothing fails.
std::vector<scan::Finding> handMadeChanges(const QString& root);

}  // namespace settingchange
