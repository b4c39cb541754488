#pragma once

class TransExceptionAndUnsupport;

// How many WARP devices one import may register. Every "warp" line registers a new device with an
// outside service, so a pasted list of many such lines would flood it in the user's name.
class WarpImportBudget {
public:
    static constexpr int kDefaultLimit = 5;

    // Takes one registration for the import whose problem collector is `import`; false once its limit
    // is spent. The count lives in the collector, so a later import starts afresh even when its
    // collector takes the memory of an earlier one.
    static bool take(TransExceptionAndUnsupport& import);
    static int limit();
    static void resetForTest(int limit = kDefaultLimit);
};
