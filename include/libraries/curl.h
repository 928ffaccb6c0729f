/* curl.library: what programs need to call libcurl through the library's function table.
 *
 * Every task opens the library itself and gets a base of its own; a call through that
 * base runs in the task's own instance of libcurl, OpenSSL and zlib. The entries take
 * libcurl's own arguments and give libcurl's results, so a program uses libcurl's header
 * for the types and calls each function through its base:
 *
 *     struct Library *CurlBase = OpenLibrary("curl.library", 0);
 *     CURL *handle = curllib::curl_easy_init(CurlBase);
 *     curllib::curl_easy_setopt(CurlBase, handle, CURLOPT_URL, "file:///etc/hostname");
 *     CURLcode result = curllib::curl_easy_perform(CurlBase, handle);
 *     curllib::curl_easy_cleanup(CurlBase, handle);
 *     CloseLibrary(CurlBase);
 *
 * Handles belong to the instance of the task that made them: pass them only to calls
 * through the same base. The library contains more of libcurl than it offers; only the
 * functions below have entries. */
#ifndef LIBRARIES_CURL_H
#define LIBRARIES_CURL_H

#include <curl/curl.h>

#include <exec/types.h>

/* libcurl's header wraps its four one-value functions in macros that insist on three
 * arguments; calls through a base take four, and the call helpers below check the
 * count themselves. */
#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_share_setopt
#undef curl_multi_setopt

/* The native entries in table order, LVO -30 to -282: the first seven, then the rest
 * alphabetically. V(name, lvo) for the five that take variable arguments, X(name, lvo)
 * for the others. */
#define CURL_LIBRARY_ENTRIES(X, V)    \
    X(curl_global_init, -30)          \
    X(curl_global_cleanup, -36)       \
    V(curl_easy_setopt, -42)          \
    X(curl_easy_perform, -48)         \
    X(curl_easy_init, -54)            \
    X(curl_easy_cleanup, -60)         \
    V(curl_formadd, -66)              \
    X(curl_easy_duphandle, -72)       \
    X(curl_easy_escape, -78)          \
    V(curl_easy_getinfo, -84)         \
    X(curl_easy_reset, -90)           \
    X(curl_easy_strerror, -96)        \
    X(curl_easy_unescape, -102)       \
    X(curl_escape, -108)              \
    X(curl_formfree, -114)            \
    X(curl_formget, -120)             \
    X(curl_free, -126)                \
    X(curl_getdate, -132)             \
    X(curl_getenv, -138)              \
    X(curl_global_init_mem, -144)     \
    X(curl_multi_add_handle, -150)    \
    X(curl_multi_assign, -156)        \
    X(curl_multi_cleanup, -162)       \
    X(curl_multi_fdset, -168)         \
    X(curl_multi_info_read, -174)     \
    X(curl_multi_init, -180)          \
    X(curl_multi_perform, -186)       \
    X(curl_multi_remove_handle, -192) \
    V(curl_multi_setopt, -198)        \
    X(curl_multi_socket_action, -204) \
    X(curl_multi_socket_all, -210)    \
    X(curl_multi_strerror, -216)      \
    X(curl_multi_timeout, -222)       \
    X(curl_share_cleanup, -228)       \
    X(curl_share_init, -234)          \
    V(curl_share_setopt, -240)        \
    X(curl_share_strerror, -246)      \
    X(curl_slist_append, -252)        \
    X(curl_slist_free_all, -258)      \
    X(curl_strequal, -264)            \
    X(curl_unescape, -270)            \
    X(curl_version, -276)             \
    X(curl_version_info, -282)

/* Vector offsets: LVO_curl_easy_perform and so on. */
enum {
#define CURL_LIBRARY_LVO(name, lvo) LVO_##name = lvo,
    CURL_LIBRARY_ENTRIES(CURL_LIBRARY_LVO, CURL_LIBRARY_LVO)
#undef CURL_LIBRARY_LVO
};

enum {
    CURL_LIBRARY_ENTRY_COUNT = 43,
};

#ifdef __cplusplus
#include <utility>

#include <exec/libcall.h>

/* Calls through an opened base with libcurl's names: curllib::curl_easy_perform(base,
 * handle). The function of each slot has the type of libcurl's own declaration, so
 * arguments convert exactly as in a direct call, and the variable arguments of
 * curl_easy_setopt, curl_formadd, curl_easy_getinfo, curl_multi_setopt and
 * curl_share_setopt pass as they would to libcurl itself. */
namespace curllib {

/* libcurl marks the form functions deprecated; a program that calls them has chosen to. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
constexpr bool TakesOneValue(LONG lvo)
{
    return lvo == LVO_curl_easy_setopt || lvo == LVO_curl_easy_getinfo || lvo == LVO_curl_multi_setopt ||
           lvo == LVO_curl_share_setopt;
}

#define CURL_LIBRARY_CALL(name, lvo)                                                                  \
    template <typename... Args>                                                                       \
    inline auto name(const struct Library *base, Args &&...args)                                     \
    {                                                                                                 \
        static_assert(!TakesOneValue(lvo) || sizeof...(Args) == 3, #name ": a handle, an option, a value"); \
        return LibCall<decltype(&::name)>(base, lvo)(std::forward<Args>(args)...);                    \
    }
CURL_LIBRARY_ENTRIES(CURL_LIBRARY_CALL, CURL_LIBRARY_CALL)
#undef CURL_LIBRARY_CALL
#pragma GCC diagnostic pop

} // namespace curllib
#endif

#endif
