/* The allocation functions of every instance and the traps.
 *
 * libcurl, OpenSSL, zlib and the runtime bind to these malloc, calloc, realloc, free,
 * strdup and strndup when the object is linked (the object exports none of them), so every block of an instance comes
 * from that instance's allocator record (OpenerPool) of poolkeep.library: one native
 * call through poolkeep.library's table, no header, no count, no lock (a record serves
 * one task). Outside an instance's life (no PoolkeepBase) nothing is allocated.
 *
 * abort and exit cannot end the program from inside a shared library: they say so on
 * the debug channel and the calling task sleeps for good. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "library.h"

CURL_HIDDEN struct Library *PoolkeepBase;
CURL_HIDDEN struct AllocatorData OpenerPool;

namespace {

typedef APTR (*AllocateFunc)(struct AllocatorData *, ULONG, struct PoolkeepBase *);
typedef APTR (*CallocateFunc)(struct AllocatorData *, ULONG, ULONG, struct PoolkeepBase *);
typedef APTR (*ReallocateFunc)(struct AllocatorData *, APTR, ULONG, struct PoolkeepBase *);
typedef void (*FreeFunc)(struct AllocatorData *, APTR, struct PoolkeepBase *);

/* The record takes 32-bit sizes: a larger request is one it cannot serve, not a smaller
 * one. */
inline bool too_large(size_t size) { return size > 0xFFFFFFFFu; }

inline void *failed(void)
{
    errno = ENOMEM;
    return nullptr;
}

[[noreturn]] void painful_death(const char *message)
{
    NewRawDoFmt(message, RAWFMTFUNC_SERIAL, nullptr);
    for (;;)
        Wait(0);
}

} // namespace

extern "C" {

void *malloc(size_t size) noexcept
{
    if (PoolkeepBase == nullptr || too_large(size))
        return failed();
    /* Like the host's malloc, a request for nothing gets a block of its own, which code
     * that takes NULL for a failure expects; the allocator refuses size 0. */
    APTR block = pk_vector<AllocateFunc>(LVO_PK_Allocate)(&OpenerPool, size != 0 ? (ULONG)size : 1u, pk_base());
    return block != nullptr ? block : failed();
}

void *calloc(size_t count, size_t size) noexcept
{
    if (PoolkeepBase == nullptr || too_large(count) || too_large(size))
        return failed();
    if (count == 0 || size == 0)
        count = size = 1; /* as malloc(0) */
    APTR block = pk_vector<CallocateFunc>(LVO_PK_Callocate)(&OpenerPool, (ULONG)count, (ULONG)size, pk_base());
    return block != nullptr ? block : failed();
}

void *realloc(void *block, size_t size) noexcept
{
    if (block == nullptr)
        return malloc(size); /* a request for nothing too gets a block, as from malloc */
    if (PoolkeepBase == nullptr || too_large(size))
        return failed();
    APTR moved = pk_vector<ReallocateFunc>(LVO_PK_Reallocate)(&OpenerPool, block, (ULONG)size, pk_base());
    return moved != nullptr || size == 0 ? moved : failed();
}

void free(void *block) noexcept
{
    if (PoolkeepBase != nullptr)
        pk_vector<FreeFunc>(LVO_PK_Free)(&OpenerPool, block, pk_base());
}

char *strdup(const char *string) noexcept
{
    const size_t length = strlen(string);
    auto *copy = static_cast<char *>(malloc(length + 1));
    if (copy != nullptr)
        memcpy(copy, string, length + 1);
    return copy;
}

char *strndup(const char *string, size_t limit) noexcept
{
    const size_t length = strnlen(string, limit);
    auto *copy = static_cast<char *>(malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, string, length);
        copy[length] = '\0';
    }
    return copy;
}

void abort(void) noexcept { painful_death("Something called abort()! Painful death follows...\n"); }

void exit(int status) noexcept
{
    (void)status;
    painful_death("Something called exit()! Painful death follows...\n");
}

} // extern "C"

/* The runtime's I/O asks before every operation; no break signal ever interrupts it. */
CURL_HIDDEN void breakcheck(void) {}
