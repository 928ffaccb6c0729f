/* random.library: 32-bit random values from the kernel's random source. Its one native
 * vector (LVO -30) takes the library base as its only argument; the standard vectors
 * are the stand-ins' (open and close count, the library never goes). Every call is
 * counted, so that tests can see how often a library asked for a value. */
#include <errno.h>
#include <sys/random.h>

#include <atomic>

#include "internal.h"

namespace {

enum : UWORD {
    kRandomVersion = 50,
};

std::atomic<UQUAD> randomCalls{0};

/* The kernel's pool never runs dry once the system is up, so a short read only happens
 * when a signal interrupts the call; ask again for the rest. */
ULONG RandomNext(struct Library *base)
{
    (void)base;
    randomCalls.fetch_add(1, std::memory_order_relaxed);
    ULONG value = 0;
    auto *bytes = reinterpret_cast<unsigned char *>(&value);
    size_t have = 0;
    while (have < sizeof value) {
        ssize_t got = getrandom(bytes + have, sizeof value - have, 0);
        if (got > 0)
            have += (size_t)got;
        else if (got < 0 && errno != EINTR)
            FatalError("random.library: the kernel's random source failed (errno %d)\n", errno);
    }
    return value;
}

const IPTR kRandomFunctionArray[] = {
    FUNCARRAY_BEGIN,
    FUNCARRAY_32BIT_68K,
    0, 0, 0, 0, /* the stand-ins' standard vectors, filled in below */
    FUNCARRAY_GROUP_END,
    FUNCARRAY_32BIT_NATIVE,
    (IPTR)RandomNext,
    FUNCARRAY_GROUP_END,
    FUNCARRAY_END,
};

} // namespace

void StartRandomLibrary(void)
{
    /* The standard group is the stand-ins' own: copy their four vectors in. */
    IPTR functions[sizeof kRandomFunctionArray / sizeof kRandomFunctionArray[0]];
    memcpy(functions, kRandomFunctionArray, sizeof functions);
    memcpy(&functions[2], &StandInFunctionArray[2], 4 * sizeof(IPTR));
    struct Library *base = MakeLibrary(functions, nullptr, nullptr, sizeof(struct Library), 0);
    if (base == nullptr)
        return;
    base->lib_Node.ln_Type = NT_LIBRARY;
    base->lib_Node.ln_Name = const_cast<char *>("random.library");
    base->lib_Flags = LIBF_SUMUSED | LIBF_CHANGED;
    base->lib_Version = kRandomVersion;
    base->lib_Revision = 0;
    base->lib_IdString = const_cast<char *>("random.library 50.0 (host)\r\n");
    AddLibrary(base);
}

extern "C" {

UQUAD HostRandomCallCount(void) { return randomCalls.load(std::memory_order_relaxed); }

} // extern "C"
