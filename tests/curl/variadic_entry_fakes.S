/* The entry code around a test function of its own. */
#include "variadic_entry.inc"

    VARIADIC_ENTRY fake_entry, fake_variadic, fake_refused

    .section .note.GNU-stack, "", @progbits
