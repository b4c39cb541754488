#include "app/memory_trim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

#if defined(__linux__)

struct PageRange {
    unsigned long start = 0;
    unsigned long end = 0;
};

// A mapping whose pages all equal their file: a file of its own (not a device, not a memory file, not
// one deleted since), never writable, so what it holds can always be read back.
bool fileBackedReadOnly(const char* perms, unsigned long inode, const char* path)
{
    if (inode == 0 || perms[1] == 'w' || path[0] != '/')
        return false;
    if (std::strncmp(path, "/dev/", 5) == 0 || std::strncmp(path, "/memfd:", 7) == 0)
        return false;
    return std::strstr(path, "(deleted)") == nullptr;
}

// The ranges of /proc/self/smaps that may be let go: read-only file mappings without a single page
// of their own (a page written before the area was made read-only, relocated data for one, counts as
// anonymous) and without locked pages.
std::vector<PageRange> idleFileRanges()
{
    std::vector<PageRange> ranges;
    FILE* maps = std::fopen("/proc/self/smaps", "re");
    if (!maps)
        return ranges;
    char line[4096];
    bool candidate = false;
    long privatePages = 0;
    PageRange current;
    const auto close = [&] {
        if (candidate && privatePages == 0)
            ranges.push_back(current);
        candidate = false;
    };
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0, offset = 0, inode = 0;
        char perms[8] = {};
        char device[32] = {};
        int pathAt = 0;
        // A mapping's header: "start-end perms offset device inode path"; the field lines that follow
        // it begin with a name and a colon, which never scans as a range with permissions.
        if (std::sscanf(line, "%lx-%lx %7s %lx %31s %lu %n", &start, &end, perms, &offset, device, &inode,
                        &pathAt) == 6 &&
            std::strlen(perms) == 4) {
            close();
            char* path = line + pathAt;
            path[std::strcspn(path, "\n")] = '\0';
            candidate = fileBackedReadOnly(perms, inode, path);
            current = {start, end};
            privatePages = 0;
        } else if (std::strncmp(line, "Anonymous:", 10) == 0) {
            privatePages += std::atol(line + 10);
        } else if (std::strncmp(line, "Locked:", 7) == 0) {
            privatePages += std::atol(line + 7);
        }
    }
    close();
    std::fclose(maps);
    return ranges;
}

#endif

}  // namespace

void MemoryTrim::keepHeapTight()
{
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

void MemoryTrim::releaseFreedPages()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void MemoryTrim::releaseIdlePages()
{
    releaseFreedPages();
#if defined(__linux__)
    // The list is read whole first: the kernel writes it as it is read.
    for (const PageRange& range : idleFileRanges())
        madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_DONTNEED);
#endif
}
