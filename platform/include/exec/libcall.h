/* Typed calls through a library's vector slots. */
#ifndef EXEC_LIBCALL_H
#define EXEC_LIBCALL_H

#include <exec/emul.h>
#include <exec/libraries.h>

#ifdef __cplusplus
/* The native function in the slot of lvo, as a function of type F:
 *     LibCall<void (*)(struct Library *, struct TagItem *)>(base, -30)(base, tags); */
template <typename F>
inline F LibCall(const struct Library *base, LONG lvo)
{
    return reinterpret_cast<F>(LibVectorFunction(base, lvo));
}
#endif

/* Standard vectors through the gate. */
static inline struct Library *LibCallOpen(struct Library *base, ULONG version)
{
    EmulGetRegisters()->d[0] = version;
    return (struct Library *)EmulCallLib(base, LIB_OPEN);
}
static inline BPTR LibCallClose(struct Library *base) { return (BPTR)EmulCallLib(base, LIB_CLOSE); }
static inline BPTR LibCallExpunge(struct Library *base) { return (BPTR)EmulCallLib(base, LIB_EXPUNGE); }
static inline IPTR LibCallReserved(struct Library *base, ULONG tag, APTR resultCell)
{
    struct EmulRegisters *regs = EmulGetRegisters();
    regs->d[0] = tag;
    regs->a[0] = (IPTR)resultCell;
    return EmulCallLib(base, LIB_RESERVED);
}

#endif
