#pragma once

// Puts the in-app web page behind `WebviewHelper::loadUrl`. The program calls it once at start; a
// program without it opens every address in the system's browser.
class WebviewHooks {
public:
    static void install();
};
