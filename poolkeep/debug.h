/* The levelled debug trace of poolkeep.library.
 *
 * One level word for the whole library decides which classes of lines are printed. Call
 * sites test the level first (the PK_TRACE_* macros below do), so a line that is not
 * printed evaluates none of its arguments; the Debug* functions print unconditionally,
 * one formatter call per piece, straight to the debug channel. */
#ifndef POOLKEEP_DEBUG_H
#define POOLKEEP_DEBUG_H

#include <stdarg.h>

#include <exec/types.h>

/* Level bits tested by the call sites. */
enum : ULONG {
    DEBUG_INFO = 0x00000001,    /* "[II]" */
    DEBUG_WARNING = 0x00000002, /* "[WW]" */
    DEBUG_ERROR = 0x00000004,   /* "[EE]": lines end with the source location */
    DEBUG_CALLS = 0x00000008,   /* "[CC]" on entry, "[RR]" on exit */
    DEBUG_SETUP = 0x00040000,   /* "[SS]": set-up of the primitive container */
};

/* The level a freshly initialised library starts with: warnings and errors. */
extern const ULONG __DefDebugLevel__;

/* The one level word of the library. Call sites read it through CheckDebugLevel, which
 * is inline so that a class that is off costs a load and a test. */
extern ULONG DebugLevelWord;

ULONG SetDebugLevel(ULONG level); /* returns the previous level */
ULONG GetDebugLevel(void);
inline ULONG CheckDebugLevel(ULONG mask) /* 1 when mask & level is non-zero */
{
    return (mask & __atomic_load_n(&DebugLevelWord, __ATOMIC_RELAXED)) != 0 ? 1 : 0;
}

void DebugFunctionCallA(CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, CONST_STRPTR format,
                        va_list args);
void DebugFunctionCall(CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, CONST_STRPTR format, ...);
void DebugFunctionExitAPTR(CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, const void *result);
void DebugFunctionExitUnsignedLong(CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, ULONG result);
void DebugFunctionExitBool(CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, LONG result);
void DebugFunctionExitVoid(CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function);
void DebugMessageA(ULONG level, CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, ULONG line,
                   CONST_STRPTR format, va_list args);
void DebugMessage(ULONG level, CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, ULONG line,
                  CONST_STRPTR format, ...);

/* Raw output without tag or location (statistics dump, wall hex dump). */
void _DDVPrintf(CONST_STRPTR format, va_list args);
void _DDPrintf(CONST_STRPTR format, ...);

/* Line tags. */
#define PK_TAG_FRAME "LibraryTemplate.o"
#define PK_TAG_POOLKEEP "poolkeep.library"
#define PK_TAG_PMX "libpmx.a"

/* Call-site forms. The module tag and the source module are given per call; the values
 * are 32-bit for %ld/%lu/%lx/%d and pointers for %p, as the formatter reads them. */
#define PK_TRACE_ENTRY(moduleTag, file, function, ...)                                               \
    do {                                                                                             \
        if (CheckDebugLevel(DEBUG_CALLS))                                                            \
            DebugFunctionCall("[CC] " moduleTag, file, function, __VA_ARGS__);                       \
    } while (0)
#define PK_TRACE_EXIT_APTR(moduleTag, file, function, result)                                        \
    do {                                                                                             \
        if (CheckDebugLevel(DEBUG_CALLS))                                                            \
            DebugFunctionExitAPTR("[RR] " moduleTag, file, function, (result));                      \
    } while (0)
#define PK_TRACE_EXIT_ULONG(moduleTag, file, function, result)                                       \
    do {                                                                                             \
        if (CheckDebugLevel(DEBUG_CALLS))                                                            \
            DebugFunctionExitUnsignedLong("[RR] " moduleTag, file, function, (ULONG)(result));       \
    } while (0)
#define PK_TRACE_EXIT_BOOL(moduleTag, file, function, result)                                        \
    do {                                                                                             \
        if (CheckDebugLevel(DEBUG_CALLS))                                                            \
            DebugFunctionExitBool("[RR] " moduleTag, file, function, (LONG)(result));                \
    } while (0)
#define PK_TRACE_EXIT_VOID(moduleTag, file, function)                                                \
    do {                                                                                             \
        if (CheckDebugLevel(DEBUG_CALLS))                                                            \
            DebugFunctionExitVoid("[RR] " moduleTag, file, function);                                \
    } while (0)
/* A message of one level class: marker is "[II]", "[WW]", "[EE]" or "[SS]". */
#define PK_MESSAGE(level, marker, moduleTag, file, function, ...)                                    \
    do {                                                                                             \
        if (CheckDebugLevel(level))                                                                  \
            DebugMessage(level, marker " " moduleTag, file, function, __LINE__, __VA_ARGS__);        \
    } while (0)
#define PK_INFO(moduleTag, file, function, ...) PK_MESSAGE(DEBUG_INFO, "[II]", moduleTag, file, function, __VA_ARGS__)
#define PK_WARNING(moduleTag, file, function, ...)                                                   \
    PK_MESSAGE(DEBUG_WARNING, "[WW]", moduleTag, file, function, __VA_ARGS__)
#define PK_ERROR(moduleTag, file, function, ...) PK_MESSAGE(DEBUG_ERROR, "[EE]", moduleTag, file, function, __VA_ARGS__)
#define PK_SETUP(file, function, ...) PK_MESSAGE(DEBUG_SETUP, "[SS]", PK_TAG_PMX, file, function, __VA_ARGS__)

/* "True" or "False" for a truth value, as the traces print them. */
#define PK_BOOLSTR(value) ((value) ? "True" : "False")

#endif
