#pragma once

#include <functional>

// How the stores hear that the core connected without knowing the core: the core installs at start the
// way to add and remove such a listener (`CoreHooks::install`). Until it does, `add` registers nothing
// and answers 0, and `remove` does nothing.
class CoreConnectedHook {
public:
    using Listener = std::function<void()>;
    using AddFn = std::function<int(Listener)>;
    using RemoveFn = std::function<void(int)>;

    static void install(AddFn add, RemoveFn remove);

    // Answers the listener's id, for `remove`.
    static int add(Listener onConnected);
    static void remove(int id);
};
