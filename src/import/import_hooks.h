#pragma once

// Gives the stores' profile operations the importer, the subscription traffic reader and the core's
// port choice (`ProfileConverterHook`). Called once at start, after the core's installer; calling it
// again installs the same.
class ImportHooks {
public:
    static void install();
};
