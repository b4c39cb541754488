/*
 * Keeps one shared pair of add and remove functions in a function-local static, built on first
 * use. Installing again replaces the pair and moves no earlier listeners.
 */
#include "stores/core_connected_hook.h"

#include <utility>

namespace {

struct Hook {
    CoreConnectedHook::AddFn add;
    CoreConnectedHook::RemoveFn remove;
};

Hook& hook()
{
    static Hook h;
    return h;
}

}  // namespace

void CoreConnectedHook::install(AddFn add, RemoveFn remove)
{
    hook() = Hook{std::move(add), std::move(remove)};
}

int CoreConnectedHook::add(Listener onConnected)
{
    return hook().add ? hook().add(std::move(onConnected)) : 0;
}

void CoreConnectedHook::remove(int id)
{
    if (hook().remove)
        hook().remove(id);
}
