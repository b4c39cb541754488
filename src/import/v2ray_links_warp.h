#pragma once

// How many WARP devices one import may register. Every "warp" line registers a new device with an
// outside service, so a pasted list of many such lines would flood it in the user's name.
class WarpImportBudget {
public:
    static constexpr int kDefaultLimit = 5;
    // An import is told apart by its problem collector; a pause this long starts a new count even for
    // a collector at the same address (a later import may reuse the memory).
    static constexpr long long kQuietMs = 10 * 60 * 1000;

    // Takes one registration for the import `import` stands for; false once its limit is spent.
    static bool take(const void* import);
    static int limit();
    static void resetForTest(int limit = kDefaultLimit);
};
