/* The function table of curl.library: the four standard vectors, then the 43 native
 * entries at LVO -30 to -282 in their fixed order (the first seven, then alphabetical).
 *
 * This table is the one place the native entries are listed. A slot names the function
 * a program reaches at that LVO; through a per-task base it is that task's copy of it,
 * so it runs on the task's instance. */
/* The table names every entry, the deprecated ones among them. */
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include "library.h"

#define NATIVE_ENTRY(function) (IPTR) & function

const IPTR CurlLibFuncTable[] = {
    FUNCARRAY_BEGIN,
    FUNCARRAY_32BIT_68K,
    (IPTR)LIB_Open,
    (IPTR)LIB_Close,
    (IPTR)LIB_Expunge,
    (IPTR)LIB_Reserved,
    FUNCARRAY_GROUP_END,
    FUNCARRAY_32BIT_NATIVE,
    NATIVE_ENTRY(curl_global_init),         /* -30 */
    NATIVE_ENTRY(curl_global_cleanup),      /* -36 */
    NATIVE_ENTRY(curl_easy_setopt),         /* -42 */
    NATIVE_ENTRY(curl_easy_perform),        /* -48 */
    NATIVE_ENTRY(curl_easy_init),           /* -54 */
    NATIVE_ENTRY(curl_easy_cleanup),        /* -60 */
    NATIVE_ENTRY(curl_formadd),             /* -66 */
    NATIVE_ENTRY(curl_easy_duphandle),      /* -72 */
    NATIVE_ENTRY(curl_easy_escape),         /* -78 */
    NATIVE_ENTRY(curl_easy_getinfo),        /* -84 */
    NATIVE_ENTRY(curl_easy_reset),          /* -90 */
    NATIVE_ENTRY(curl_easy_strerror),       /* -96 */
    NATIVE_ENTRY(curl_easy_unescape),       /* -102 */
    NATIVE_ENTRY(curl_escape),              /* -108 */
    NATIVE_ENTRY(curl_formfree),            /* -114 */
    NATIVE_ENTRY(curl_formget),             /* -120 */
    NATIVE_ENTRY(curl_free),                /* -126 */
    NATIVE_ENTRY(curl_getdate),             /* -132 */
    NATIVE_ENTRY(curl_getenv),              /* -138 */
    NATIVE_ENTRY(curl_global_init_mem),     /* -144 */
    NATIVE_ENTRY(curl_multi_add_handle),    /* -150 */
    NATIVE_ENTRY(curl_multi_assign),        /* -156 */
    NATIVE_ENTRY(curl_multi_cleanup),       /* -162 */
    NATIVE_ENTRY(curl_multi_fdset),         /* -168 */
    NATIVE_ENTRY(curl_multi_info_read),     /* -174 */
    NATIVE_ENTRY(curl_multi_init),          /* -180 */
    NATIVE_ENTRY(curl_multi_perform),       /* -186 */
    NATIVE_ENTRY(curl_multi_remove_handle), /* -192 */
    NATIVE_ENTRY(curl_multi_setopt),        /* -198 */
    NATIVE_ENTRY(curl_multi_socket_action), /* -204 */
    NATIVE_ENTRY(curl_multi_socket_all),    /* -210 */
    NATIVE_ENTRY(curl_multi_strerror),      /* -216 */
    NATIVE_ENTRY(curl_multi_timeout),       /* -222 */
    NATIVE_ENTRY(curl_share_cleanup),       /* -228 */
    NATIVE_ENTRY(curl_share_init),          /* -234 */
    NATIVE_ENTRY(curl_share_setopt),        /* -240 */
    NATIVE_ENTRY(curl_share_strerror),      /* -246 */
    NATIVE_ENTRY(curl_slist_append),        /* -252 */
    NATIVE_ENTRY(curl_slist_free_all),      /* -258 */
    NATIVE_ENTRY(curl_strequal),            /* -264 */
    NATIVE_ENTRY(curl_unescape),            /* -270 */
    NATIVE_ENTRY(curl_version),             /* -276 */
    NATIVE_ENTRY(curl_version_info),        /* -282 */
    FUNCARRAY_GROUP_END,
    FUNCARRAY_END,
};
static_assert(sizeof(CurlLibFuncTable) / sizeof(CurlLibFuncTable[0]) == 6 + 4 + 43, "six markers, 4 standard and 43 native vectors");
