#pragma once

// Gives memory the program holds for nothing back to the system, at the quiet moments: once the start
// has finished and settled, and whenever the window goes away. A program that then sits in the tray all
// day would otherwise keep all of it.
class MemoryTrim {
public:
    // From the start on, the C library hands back freed heap space above 1 MB at once and keeps its
    // fixed limits rather than raising them after the first large blocks are freed (which it does by
    // default, to up to 64 MB a heap, and once per worker thread: a large import's peak had about a
    // fourth of its pages held that way). Call it first thing in main.
    static void keepHeapTight();

    // The heap pages freed since the last call. Reading a large profile store builds and drops a whole
    // document, and the C library keeps those pages for later use. Cheap; any moment will do.
    static void releaseFreedPages();

    // The freed heap pages, and besides them the pages of code and read-only data the start or the
    // window touched and that nothing at rest uses. Only pages that still equal their file are let go:
    // the kernel keeps them in its file cache, and one that is needed again comes back from there at
    // the cost of a minor fault. A page the program wrote, even inside a read-only area, is never
    // touched. Reads the process's own mapping list, so call it only once the busy work is over.
    static void releaseIdlePages();
};
