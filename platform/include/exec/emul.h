/* The emulation call gate.
 *
 * Every host thread has a register block (d0-d7, a0-a7). Functions of the register
 * convention (the first group of a function array, hook entries behind an EmulLibEntry)
 * take no C arguments: they read their arguments from the block at entry, before they
 * make any call that could reuse it, and return their result as the C result (d0).
 *
 * Register assignments of the standard vectors:
 *   Open     a6 = base, d0 = version asked for     -> base or NULL
 *   Close    a6 = base                             -> segment list or 0
 *   Expunge  a6 = base                             -> segment list or 0
 *   Reserved a6 = base, d0 = tag, a0 = result cell -> a truth value (where used)
 * Hooks: a0 = hook, a2 = object, a1 = message. */
#ifndef EXEC_EMUL_H
#define EXEC_EMUL_H

#include <exec/types.h>

struct Library;

struct EmulRegisters {
    IPTR d[8];
    IPTR a[8];
};

typedef IPTR (*EmulFunc)(void);

#define TRAP_LIB 0xFF00 /* EmulLibEntry: call a native function from the register convention */

struct EmulLibEntry {
    UWORD Trap;      /* TRAP_LIB */
    UWORD Extension; /* 0 */
    EmulFunc Func;   /* reads its arguments from the register block */
};

HOSTOS_EXTERN_C_BEGIN

/* The calling thread's register block. */
struct EmulRegisters *EmulGetRegisters(void);
/* Calls a function of the register convention (an EmulFunc or an EmulLibEntry) with the
 * current register block; the block is saved before and restored after the call, except
 * d0, which holds the result. */
IPTR EmulCall68k(APTR function);
/* Sets a6 = base and calls the vector at lvo through EmulCall68k. */
IPTR EmulCallLib(struct Library *base, LONG lvo);

HOSTOS_EXTERN_C_END

#define REG_D0 (EmulGetRegisters()->d[0])
#define REG_D1 (EmulGetRegisters()->d[1])
#define REG_D2 (EmulGetRegisters()->d[2])
#define REG_D3 (EmulGetRegisters()->d[3])
#define REG_D4 (EmulGetRegisters()->d[4])
#define REG_D5 (EmulGetRegisters()->d[5])
#define REG_D6 (EmulGetRegisters()->d[6])
#define REG_D7 (EmulGetRegisters()->d[7])
#define REG_A0 (EmulGetRegisters()->a[0])
#define REG_A1 (EmulGetRegisters()->a[1])
#define REG_A2 (EmulGetRegisters()->a[2])
#define REG_A3 (EmulGetRegisters()->a[3])
#define REG_A4 (EmulGetRegisters()->a[4])
#define REG_A5 (EmulGetRegisters()->a[5])
#define REG_A6 (EmulGetRegisters()->a[6])
#define REG_A7 (EmulGetRegisters()->a[7])

#endif
