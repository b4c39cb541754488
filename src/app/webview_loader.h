#pragma once

#include <QString>
#include <optional>

// The in-app web page brings the web engine, the largest part of the program and a graphics context of
// its own, and most runs never open a page. So the page lives in a module beside the executable that
// is loaded the first time a page is asked for; until then only a stand-in opener sits behind
// `WebviewHelper`. When the module cannot be loaded the address opens in the system's browser, as it
// does on a system without the in-app view.
class WebviewLoader {
public:
    // Puts the stand-in behind `WebviewHelper`; called once at start, in place of the page's installer.
    static void install();
    // Loads the module and lets it install the real page; later calls answer the first outcome.
    // Absent on success, else why it cannot be loaded.
    static std::optional<QString> load();
    static bool loaded();
    // The module's file: beside the executable.
    static QString moduleFile();

    static void setModuleFileForTest(const QString& path);
    static void resetForTest();
};
