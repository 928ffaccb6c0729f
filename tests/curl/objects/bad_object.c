/* Objects that the curl.library build check must turn away, one fault each. */
#include <stdlib.h>

__attribute__((visibility("default"))) const unsigned int __abox__ = 1;

#if defined(BAD_TLS)
static __thread int perThread;
__attribute__((visibility("default"))) int *bad_tls(void) { return &perThread; }
#elif defined(BAD_EXPORT)
__attribute__((visibility("default"))) int bad_export(void) { return 1; }
#elif defined(BAD_MALLOC)
void *bad_malloc(size_t size) { return malloc(size); }
#endif
