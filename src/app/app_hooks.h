#pragma once

class MyAppState;

// What the frame installs into the layers below once its window exists: the disk-full alert over the
// page on top, from the moment the home screen has laid out (before that there is no page to show it
// over). Called once, after the lower layers' installers.
class AppHooks {
public:
    static void install(MyAppState& state);
};
