/* The levelled debug trace: the level word and the line printers.
 *
 * The printers print unconditionally; deciding whether a line is wanted is the call
 * site's job (see the macros in debug.h). Every line is written as two to four separate
 * formatter calls with nothing buffered, so each piece reaches the channel at once, and
 * lines of different tasks may interleave piece by piece. */
#include "debug.h"

#include <exec/exec.h>

const ULONG __DefDebugLevel__ = 0x002A0006;

/* One word for the whole library, read and written with plain 32-bit accesses (relaxed
 * atomics, so that a change made in one task is simply seen by later tests in all). */
ULONG DebugLevelWord = 0;

/* Message levels whose lines end with the source location. */
enum : ULONG { DEBUG_LOCATION_LEVELS = 0x104 };

ULONG SetDebugLevel(ULONG level)
{
    return __atomic_exchange_n(&DebugLevelWord, level, __ATOMIC_RELAXED);
}

ULONG GetDebugLevel(void)
{
    return __atomic_load_n(&DebugLevelWord, __ATOMIC_RELAXED);
}

void _DDVPrintf(CONST_STRPTR format, va_list args)
{
    VNewRawDoFmt(format, RAWFMTFUNC_SERIAL, NULL, args);
}

void _DDPrintf(CONST_STRPTR format, ...)
{
    va_list args;
    va_start(args, format);
    _DDVPrintf(format, args);
    va_end(args);
}

void DebugFunctionCallA(CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, CONST_STRPTR format,
                        va_list args)
{
    _DDPrintf("%s: ", tag);
    _DDPrintf("Entering %s/%s(", file, function);
    _DDVPrintf(format, args);
    _DDPrintf(");\n");
}

void DebugFunctionCall(CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, CONST_STRPTR format, ...)
{
    va_list args;
    va_start(args, format);
    DebugFunctionCallA(tag, file, function, format, args);
    va_end(args);
}

void DebugFunctionExitAPTR(CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, const void *result)
{
    _DDPrintf("%s: ", tag);
    _DDPrintf("Exiting %s/%s() with '0x%p'\n", file, function, result);
}

void DebugFunctionExitUnsignedLong(CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, ULONG result)
{
    _DDPrintf("%s: ", tag);
    _DDPrintf("Exiting %s/%s() with '%lu'\n", file, function, result);
}

void DebugFunctionExitBool(CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, LONG result)
{
    _DDPrintf("%s: ", tag);
    _DDPrintf("Exiting %s/%s() with '%s'\n", file, function, PK_BOOLSTR(result));
}

void DebugFunctionExitVoid(CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function)
{
    _DDPrintf("%s: ", tag);
    _DDPrintf("Exiting %s/%s()\n", file, function);
}

void DebugMessageA(ULONG level, CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, ULONG line,
                   CONST_STRPTR format, va_list args)
{
    _DDPrintf("%s: ", tag);
    _DDVPrintf(format, args);
    if (level & DEBUG_LOCATION_LEVELS)
        _DDPrintf(" [%s/%s():%lu]\n", file, function, line);
    else
        _DDPrintf("\n");
}

void DebugMessage(ULONG level, CONST_STRPTR tag, CONST_STRPTR file, CONST_STRPTR function, ULONG line,
                  CONST_STRPTR format, ...)
{
    va_list args;
    va_start(args, format);
    DebugMessageA(level, tag, file, function, line, format, args);
    va_end(args);
}
