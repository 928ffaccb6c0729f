/* The emulation call gate: a register block per thread, and calls of functions of the
 * register convention through it. */
#include "internal.h"

namespace {

thread_local struct EmulRegisters registers;

} // namespace

extern "C" {

struct EmulRegisters *EmulGetRegisters(void) { return &registers; }

IPTR EmulCall68k(APTR function)
{
    /* An EmulLibEntry starts with the trap word; anything else is the function itself. */
    EmulFunc target = IsEmulLibEntry(function) ? static_cast<const struct EmulLibEntry *>(function)->Func
                                               : reinterpret_cast<EmulFunc>(function);
    struct EmulRegisters saved = registers;
    IPTR result = target();
    registers = saved;
    registers.d[0] = result;
    return result;
}

IPTR EmulCallLib(struct Library *base, LONG lvo)
{
    APTR function = LibVectorFunction(base, lvo);
    if (function == nullptr) {
        DebugPrintf("EmulCallLib: library %p has no vector at %d\n", (void *)base, (int)lvo);
        return 0;
    }
    registers.a[6] = (IPTR)base;
    return EmulCall68k(function);
}

} // extern "C"
