/* utility.library */
#ifndef UTILITY_UTILITY_H
#define UTILITY_UTILITY_H

#include <utility/hooks.h>
#include <utility/tagitem.h>

HOSTOS_EXTERN_C_BEGIN

/* Case-insensitive compare in the Latin-1 character set: <0, 0 or >0. */
LONG Stricmp(CONST_STRPTR string1, CONST_STRPTR string2);
LONG Strnicmp(CONST_STRPTR string1, CONST_STRPTR string2, LONG length);

HOSTOS_EXTERN_C_END

#endif
