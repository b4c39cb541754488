#include "app/memory_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void MemoryTrim::releaseFreedPages()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
