/* bsdsocket.library: the socket library. The host's own sockets do the work; what the
 * library keeps is, for every open, a base of its own with the opener's error variables
 * and log tag, set through SocketBaseTagList. */
#ifndef LIBRARIES_BSDSOCKET_H
#define LIBRARIES_BSDSOCKET_H

#include <exec/libcall.h>
#include <utility/tagitem.h>

/* Tags of SocketBaseTagList: each sets one value of the opener's base. */
#define SBTC_BASE (TAG_USER + 0x4000u)
#define SBTC_ERRNOLONGPTR (SBTC_BASE + 1)  /* LONG *: the opener's errno */
#define SBTC_HERRNOLONGPTR (SBTC_BASE + 2) /* LONG *: the opener's h_errno */
#define SBTC_LOGTAGPTR (SBTC_BASE + 3)     /* STRPTR: the opener's log tag */

enum {
    LVO_SocketBaseTagList = -30,
};

/* What an open of bsdsocket.library returns. */
struct SocketBase {
    struct Library LibNode;
    struct SocketBase *Master; /* the base in the system list; NULL in that base */
    LONG *ErrnoPtr;
    LONG *HErrnoPtr;
    STRPTR LogTag;
};

#ifdef __cplusplus
/* 0 when every tag was taken, else the number (from 1) of the first that was not. */
inline ULONG SocketBaseTagList(struct Library *base, struct TagItem *tags)
{
    return LibCall<ULONG (*)(struct TagItem *, struct Library *)>(base, LVO_SocketBaseTagList)(tags, base);
}
#endif

#endif
