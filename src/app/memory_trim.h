#pragma once

// Gives the pages the heap has freed back to the system. Reading a large profile store builds and
// drops a whole document, and the C library keeps those pages for later use; a program that then sits in
// the tray all day would hold them for nothing. Cheap enough to call at the quiet moments: once the
// start has finished and whenever the window goes away.
class MemoryTrim {
public:
    static void releaseFreedPages();
};
