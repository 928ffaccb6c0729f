/* Entry and exit code of the five libcurl functions with variable arguments. */
#include "variadic_entry.inc"

    VARIADIC_ENTRY curl_easy_setopt_entry, curl_easy_setopt, curl_easy_setopt_refused
    VARIADIC_ENTRY curl_formadd_entry, curl_formadd, curl_formadd_refused
    VARIADIC_ENTRY curl_easy_getinfo_entry, curl_easy_getinfo, curl_easy_getinfo_refused
    VARIADIC_ENTRY curl_multi_setopt_entry, curl_multi_setopt, curl_multi_setopt_refused
    VARIADIC_ENTRY curl_share_setopt_entry, curl_share_setopt, curl_share_setopt_refused

    .section .note.GNU-stack, "", @progbits
