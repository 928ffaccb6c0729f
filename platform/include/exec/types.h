/* Basic types of the system, in their host form.
 *
 * Fields that hold a pointer, an address or a function are native pointers; every
 * other type keeps its width and signedness (ULONG is 32 bits on every host). */
#ifndef EXEC_TYPES_H
#define EXEC_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t UWORD;
typedef int16_t WORD;
typedef uint8_t UBYTE;
typedef int8_t BYTE;
typedef int16_t BOOL;
typedef uint64_t UQUAD;
typedef int64_t QUAD;
typedef uintptr_t IPTR; /* an integer that can hold an address */
typedef intptr_t SIPTR;
typedef void *APTR;
typedef char *STRPTR;
typedef const char *CONST_STRPTR;
typedef IPTR BPTR; /* file handles and segment lists: opaque handles of the host */

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifdef __cplusplus
#define HOSTOS_EXTERN_C_BEGIN extern "C" {
#define HOSTOS_EXTERN_C_END }
#else
#define HOSTOS_EXTERN_C_BEGIN
#define HOSTOS_EXTERN_C_END
#endif


/* Marks the symbols a loaded library object shows the loader (__abox__ and its resident
 * tag); everything else in a library object stays hidden. */
#define HOSTOS_EXPORT __attribute__((visibility("default")))

#endif
