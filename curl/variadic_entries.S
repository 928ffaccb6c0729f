/* Entry and exit code of the five libcurl functions with variable arguments. */
#include "variadic_entry.inc"

    VARIADIC_ENTRY curl_easy_setopt_entry, curl_easy_setopt
    VARIADIC_ENTRY curl_formadd_entry, curl_formadd
    VARIADIC_ENTRY curl_easy_getinfo_entry, curl_easy_getinfo
    VARIADIC_ENTRY curl_multi_setopt_entry, curl_multi_setopt
    VARIADIC_ENTRY curl_share_setopt_entry, curl_share_setopt

    .section .note.GNU-stack, "", @progbits
