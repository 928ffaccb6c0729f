/* The entropy source of an instance's OpenSSL: RAND_poll, and the seed source through
 * which OpenSSL's generator draws its seed from it. */
#ifndef CURL_ENTROPY_H
#define CURL_ENTROPY_H

#include <stddef.h>

#include <exec/types.h>

typedef struct ossl_lib_ctx_st OSSL_LIB_CTX;
typedef struct ossl_provider_st OSSL_PROVIDER;

/* OpenSSL has a RAND_poll and a RAND_add of its own; the shell's live in a namespace so
 * that both can be named in one file. */
namespace shell {

enum : int {
    kEntropyWords = 8, /* the poll's buffer: eight 32-bit words */
};

/* Gathers 32 bytes from random.library (8 calls of its first function, one RAND_add
 * credited 32.0) or, when random.library will not open, two batches of the system's
 * counters and figures credited 16.0 each; either way the buffer is cleared before
 * the return. Returns 1. */
int RAND_poll(void);
/* RAND_poll over the caller's buffer, which is cleared on return. */
int poll_entropy(ULONG buffer[kEntropyWords]);

/* Mixes a batch into the seed that the generator is drawing and credits the estimate
 * (in bytes of entropy). Outside a seeding the batch is dropped. */
void RAND_add(const void *buffer, int length, double entropy);

/* What RAND_poll calls besides random.library. Tests replace them to watch each batch
 * and to control the kernel's bytes. */
struct EntropyHooks {
    void (*add)(const void *buffer, int length, double entropy);
    /* Fills the buffer with the kernel's random bytes; false when it could not. */
    bool (*kernel_random)(void *buffer, size_t length);
};
extern EntropyHooks entropy_hooks;

/* Makes the generator of this OpenSSL library context draw its seed from RAND_poll:
 * registers and loads the shell's seed source and selects it. Call it once per context
 * (NULL: the default one) before anything asks the context for random bytes. Returns
 * the loaded provider, which the caller unloads (OSSL_PROVIDER_unload) before the
 * context goes, or NULL when the source could not be installed. */
OSSL_PROVIDER *install_entropy_source(OSSL_LIB_CTX *context);

} // namespace shell

#endif
