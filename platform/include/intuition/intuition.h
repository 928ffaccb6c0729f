/* intuition.library: only the requester, which shows on the debug channel. */
#ifndef INTUITION_INTUITION_H
#define INTUITION_INTUITION_H

#include <exec/types.h>

struct EasyStruct {
    ULONG es_StructSize;
    ULONG es_Flags;
    CONST_STRPTR es_Title;
    CONST_STRPTR es_TextFormat;   /* formatted with the arguments (exec's raw formatter) */
    CONST_STRPTR es_GadgetFormat; /* button labels separated by '|' */
};

HOSTOS_EXTERN_C_BEGIN

/* Writes "Requester "<title>": <text> [<buttons>]" to the debug channel and answers as
 * if the rightmost button was chosen: 0. The window and idcmp arguments are ignored. */
LONG EasyRequest(APTR window, const struct EasyStruct *easyStruct, ULONG *idcmp, ...);

HOSTOS_EXTERN_C_END

#endif
