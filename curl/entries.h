/* The entries' switch of the current instance, as the entry code of the five functions
 * with variable arguments reaches it (variadic_entries.S), and that entry code. */
#ifndef CURL_ENTRIES_H
#define CURL_ENTRIES_H

#include <curl/curl.h>

struct LibBase;

/* The per-task base whose instance this copy of the code is; set by initdata. */
extern __attribute__((visibility("hidden"))) struct LibBase *TaskBase;

extern "C" {

/* Saves the caller's data base and return address, makes this instance current: 1.
 * Through the shared base, which is no instance, it does nothing: 0, and the entry code
 * goes to the function's refusal instead. */
int entry_enter(void *returnAddress);
/* Restores the saved data base; returns the saved return address. */
void *entry_leave(void);

/* libcurl's own functions behind the entry and exit code. */
CURLcode curl_easy_setopt_entry(CURL *handle, CURLoption option, ...);
CURLFORMcode curl_formadd_entry(struct curl_httppost **post, struct curl_httppost **last, ...);
CURLcode curl_easy_getinfo_entry(CURL *handle, CURLINFO info, ...);
CURLMcode curl_multi_setopt_entry(CURLM *multi, CURLMoption option, ...);
CURLSHcode curl_share_setopt_entry(CURLSH *share, CURLSHoption option, ...);

/* What each of the five gives through the shared base, with a line on the debug channel. */
CURLcode curl_easy_setopt_refused(void);
CURLFORMcode curl_formadd_refused(void);
CURLcode curl_easy_getinfo_refused(void);
CURLMcode curl_multi_setopt_refused(void);
CURLSHcode curl_share_setopt_refused(void);

} // extern "C"

#endif
