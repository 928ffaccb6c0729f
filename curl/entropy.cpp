/* The entropy source of an instance's OpenSSL.
 *
 * OpenSSL 3 no longer seeds itself by calling a RAND_poll that a program can supply: its
 * primary generator draws its seed from a seed source, an EVP_RAND of a provider. The
 * shell brings its own source (a built-in provider with one algorithm) and selects it
 * with RAND_set_seed_source_type before the context's first generator exists. When the
 * primary generator is instantiated, the first time anything in the instance asks for
 * random bytes or for the seeding status, it asks the source for a seed; the source
 * runs RAND_poll, whose RAND_add calls gather the batches and their credits, and hands
 * the gathered bytes over when they carry the entropy asked for. A later reseed of the
 * primary generator (hours of use) polls afresh.
 *
 * The fallback without random.library reads the system's counters and figures; they
 * can be guessed, so each of its two batches also carries 16 bytes of the kernel's
 * random source, which is what backs its credit of 16.0. A batch whose kernel bytes
 * could not be read is credited nothing, and the generator then refuses to start
 * rather than run on a guessable seed. */
#include "entropy.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <exec/exec.h>
#include <exec/libcall.h>

namespace shell {

namespace {

constexpr const char *kProviderName = "curl-entropy";
constexpr const char *kSeedSourceName = "CURL-SEED-SRC";

enum : ULONG {
    kRandomLibraryVersion = 1,
};

enum : LONG {
    kRandomNextLvo = -30, /* random.library's first function: base -> 32 random bits */
};

enum : int {
    kEntropyBytes = kEntropyWords * 4,
    kFallbackFiguresWords = 4,      /* words 0-3 of the first fallback batch */
    kKernelMixWord = 4,             /* the kernel's bytes go over words 4-7 of each batch */
    kKernelMixBytes = 16,
    kSeedCapacity = 4 * kEntropyBytes, /* room for more batches than a poll makes */
    kSeedSourceStrength = 256,      /* bits: what one poll credits */
    kNonceBytes = 24,               /* two clocks and a counter */
};

/* The seed being gathered for the generator, while a seeding runs. The primary
 * generator holds its lock around the request, and an instance has one primary. */
struct SeedCollection {
    unsigned char bytes[kSeedCapacity];
    size_t length;
    double entropy; /* bytes of entropy credited */
};
SeedCollection *collecting = nullptr;

} // namespace

void RAND_add(const void *buffer, int length, double entropy)
{
    if (collecting == nullptr || length <= 0)
        return;
    size_t room = sizeof collecting->bytes - collecting->length;
    size_t taken = (size_t)length < room ? (size_t)length : room;
    memcpy(collecting->bytes + collecting->length, buffer, taken);
    collecting->length += taken;
    /* Bytes that found no room carry no entropy into the seed. */
    collecting->entropy += entropy > 0 ? entropy * (double)taken / (double)length : 0.0;
}

namespace {

bool read_kernel_random(void *buffer, size_t length)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    size_t have = 0;
    while (have < length) {
        ssize_t got = getrandom(bytes + have, length - have, 0);
        if (got > 0)
            have += (size_t)got;
        else if (got < 0 && errno != EINTR)
            return false;
    }
    return true;
}

UQUAD read_time_base(void)
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return (UQUAD)now.tv_sec * 1000000000u + (UQUAD)now.tv_nsec;
#endif
}

ULONG low_word(const void *address) { return (ULONG)(uintptr_t)address; }

/* XORs 16 bytes of the kernel's random source over words 4-7 of a fallback batch; the
 * result is the credit those bytes back, or 0 when the kernel gave none. */
double mix_in_kernel_random(ULONG buffer[kEntropyWords], double credit)
{
    ULONG kernel[kKernelMixBytes / 4];
    if (!entropy_hooks.kernel_random(kernel, sizeof kernel))
        return 0.0;
    for (int i = 0; i < kKernelMixBytes / 4; ++i)
        buffer[kKernelMixWord + i] ^= kernel[i];
    OPENSSL_cleanse(kernel, sizeof kernel);
    return credit;
}

void poll_fallback(ULONG buffer[kEntropyWords])
{
    struct Task *task = FindTask(nullptr);
    struct ETask *etask = task->tc_ETask;

    memset(buffer, 0, kEntropyBytes);
    UQUAD timeBase = read_time_base();
    buffer[0] = (ULONG)(timeBase >> 32);
    buffer[1] = (ULONG)timeBase;
    buffer[2] = etask != nullptr ? etask->et_HostTid : 0;
    buffer[3] = etask != nullptr ? etask->et_Created : 0;
    static_assert(kFallbackFiguresWords == kKernelMixWord, "the first batch's kernel bytes fill its unset words");
    entropy_hooks.add(buffer, kEntropyBytes, mix_in_kernel_random(buffer, 16.0));

    buffer[0] = SysBase->Elapsed;
    buffer[1] = etask != nullptr ? etask->et_Switches : 0;
    buffer[2] = low_word(task->tc_SPLower);
    buffer[3] = low_word(task->tc_SPUpper);
    buffer[4] = AvailMem(MEMF_ANY);
    buffer[5] = AvailMem(MEMF_LARGEST);
    buffer[6] = SysBase->IdleCount;
    buffer[7] = SysBase->DispCount;
    entropy_hooks.add(buffer, kEntropyBytes, mix_in_kernel_random(buffer, 16.0));
}

/* ---- The seed source: an EVP_RAND that only hands out seeds ---- */

struct SeedSource {
    int state;
    ULONG nonces; /* nonces handed out */
};

void *seed_source_new(void *provider, void *parent, const OSSL_DISPATCH *parentDispatch)
{
    (void)provider;
    (void)parentDispatch;
    if (parent != nullptr)
        return nullptr; /* a seed source stands at the root */
    auto *source = static_cast<SeedSource *>(OPENSSL_zalloc(sizeof(SeedSource)));
    if (source != nullptr)
        source->state = EVP_RAND_STATE_UNINITIALISED;
    return source;
}

void seed_source_free(void *source) { OPENSSL_free(source); }

int seed_source_instantiate(void *source, unsigned int, int, const unsigned char *, size_t, const OSSL_PARAM[])
{
    static_cast<SeedSource *>(source)->state = EVP_RAND_STATE_READY;
    return 1;
}

int seed_source_uninstantiate(void *source)
{
    static_cast<SeedSource *>(source)->state = EVP_RAND_STATE_UNINITIALISED;
    return 1;
}

/* One poll, kept when it carries at least `entropyBits` and fits the length bounds. */
bool gather_seed(SeedCollection *seed, int entropyBits, size_t minLength, size_t maxLength)
{
    memset(seed, 0, sizeof *seed);
    collecting = seed;
    RAND_poll();
    collecting = nullptr;
    double needed = entropyBits > 0 ? (double)entropyBits / 8.0 : 0.0;
    if (seed->entropy >= needed && seed->length >= minLength && seed->length <= maxLength)
        return true;
    OPENSSL_cleanse(seed, sizeof *seed);
    return false;
}

/* Direct draws (a program fetching the source itself): the poll's bytes, in as many
 * polls as the request needs. */
int seed_source_generate(void *source, unsigned char *out, size_t length, unsigned int strength, int,
                         const unsigned char *, size_t)
{
    if (static_cast<SeedSource *>(source)->state != EVP_RAND_STATE_READY)
        return 0;
    while (length > 0) {
        SeedCollection seed;
        if (!gather_seed(&seed, (int)strength, 1, sizeof seed.bytes))
            return 0;
        size_t taken = seed.length < length ? seed.length : length;
        memcpy(out, seed.bytes, taken);
        OPENSSL_cleanse(&seed, sizeof seed);
        out += taken;
        length -= taken;
    }
    return 1;
}

int seed_source_reseed(void *source, int, const unsigned char *, size_t, const unsigned char *, size_t)
{
    return static_cast<SeedSource *>(source)->state == EVP_RAND_STATE_READY;
}

size_t seed_source_get_seed(void *source, unsigned char **out, int entropy, size_t minLength, size_t maxLength,
                            int, const unsigned char *, size_t)
{
    if (static_cast<SeedSource *>(source)->state != EVP_RAND_STATE_READY)
        return 0;
    SeedCollection seed;
    if (!gather_seed(&seed, entropy, minLength, maxLength))
        return 0;
    auto *copy = static_cast<unsigned char *>(OPENSSL_secure_malloc(seed.length));
    size_t length = seed.length;
    if (copy != nullptr)
        memcpy(copy, seed.bytes, length);
    OPENSSL_cleanse(&seed, sizeof seed);
    if (copy == nullptr)
        return 0;
    *out = copy;
    return length;
}

void seed_source_clear_seed(void *, unsigned char *seed, size_t length) { OPENSSL_secure_clear_free(seed, length); }

/* The generator's nonce must never repeat; it need not be secret. Two clocks and a
 * count of the source's nonces make it unique. */
size_t seed_source_nonce(void *source, unsigned char *out, unsigned int, size_t minLength, size_t maxLength)
{
    size_t length = kNonceBytes < minLength ? minLength : (size_t)kNonceBytes;
    if (length > maxLength)
        return 0;
    if (out == nullptr)
        return length;
    struct timespec wall, steady;
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &steady);
    UQUAD words[3] = {
        (UQUAD)wall.tv_sec * 1000000000u + (UQUAD)wall.tv_nsec,
        (UQUAD)steady.tv_sec * 1000000000u + (UQUAD)steady.tv_nsec,
        ((UQUAD)getpid() << 32) | __atomic_add_fetch(&static_cast<SeedSource *>(source)->nonces, 1, __ATOMIC_RELAXED),
    };
    static_assert(sizeof words == kNonceBytes, "the nonce is the three words");
    memset(out, 0, length);
    memcpy(out, words, sizeof words);
    return length;
}

int seed_source_get_ctx_params(void *source, OSSL_PARAM params[])
{
    OSSL_PARAM *p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
    if (p != nullptr && !OSSL_PARAM_set_int(p, static_cast<SeedSource *>(source)->state))
        return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
    if (p != nullptr && !OSSL_PARAM_set_uint(p, kSeedSourceStrength))
        return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
    if (p != nullptr && !OSSL_PARAM_set_size_t(p, kSeedCapacity))
        return 0;
    return 1;
}

const OSSL_PARAM *seed_source_gettable_ctx_params(void *, void *)
{
    static const OSSL_PARAM known[] = {
        OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
        OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
        OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
        OSSL_PARAM_END,
    };
    return known;
}

template <typename F>
void (*as_dispatch(F function))(void)
{
    return reinterpret_cast<void (*)(void)>(function);
}

const OSSL_DISPATCH kSeedSourceFunctions[] = {
    {OSSL_FUNC_RAND_NEWCTX, as_dispatch(seed_source_new)},
    {OSSL_FUNC_RAND_FREECTX, as_dispatch(seed_source_free)},
    {OSSL_FUNC_RAND_INSTANTIATE, as_dispatch(seed_source_instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, as_dispatch(seed_source_uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, as_dispatch(seed_source_generate)},
    {OSSL_FUNC_RAND_RESEED, as_dispatch(seed_source_reseed)},
    {OSSL_FUNC_RAND_NONCE, as_dispatch(seed_source_nonce)},
    {OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, as_dispatch(seed_source_gettable_ctx_params)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, as_dispatch(seed_source_get_ctx_params)},
    {OSSL_FUNC_RAND_GET_SEED, as_dispatch(seed_source_get_seed)},
    {OSSL_FUNC_RAND_CLEAR_SEED, as_dispatch(seed_source_clear_seed)},
    {0, nullptr},
};

const OSSL_ALGORITHM kProviderRands[] = {
    {kSeedSourceName, "provider=curl-entropy", kSeedSourceFunctions, "the shell's entropy source"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM *provider_query(void *, int operation, int *noCache)
{
    *noCache = 0;
    return operation == OSSL_OP_RAND ? kProviderRands : nullptr;
}

const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, as_dispatch(provider_query)},
    {0, nullptr},
};

int provider_init(const OSSL_CORE_HANDLE *handle, const OSSL_DISPATCH *, const OSSL_DISPATCH **out,
                  void **providerContext)
{
    *out = kProviderFunctions;
    *providerContext = const_cast<OSSL_CORE_HANDLE *>(handle);
    return 1;
}

} // namespace

EntropyHooks entropy_hooks = {RAND_add, read_kernel_random};

int poll_entropy(ULONG buffer[kEntropyWords])
{
    struct Library *randomBase = OpenLibrary("random.library", kRandomLibraryVersion);
    if (randomBase != nullptr) {
        auto next = LibCall<ULONG (*)(struct Library *)>(randomBase, kRandomNextLvo);
        for (int i = 0; i < kEntropyWords; ++i)
            buffer[i] = next(randomBase);
        entropy_hooks.add(buffer, kEntropyBytes, 32.0);
        CloseLibrary(randomBase);
    } else {
        poll_fallback(buffer);
    }
    OPENSSL_cleanse(buffer, kEntropyBytes);
    return 1;
}

int RAND_poll(void)
{
    ULONG buffer[kEntropyWords];
    return poll_entropy(buffer);
}

OSSL_PROVIDER *install_entropy_source(OSSL_LIB_CTX *context)
{
    /* try_load keeps the default provider as the fallback it would otherwise cease to
     * be once any provider is loaded. */
    if (OSSL_PROVIDER_add_builtin(context, kProviderName, provider_init) != 1)
        return nullptr;
    /* The context's store of algorithms is made on its first use, and one that could
     * not be made for want of memory is never made again: nothing, the source included,
     * could ever be fetched in that context. A provider's activation goes on without
     * it, so the store is made here first, by setting the default properties (none, as
     * they are), which fails without it. */
    if (EVP_set_default_properties(context, nullptr) != 1)
        return nullptr;
    OSSL_PROVIDER *provider = OSSL_PROVIDER_try_load(context, kProviderName, 1);
    if (provider != nullptr && RAND_set_seed_source_type(context, kSeedSourceName, nullptr) != 1) {
        OSSL_PROVIDER_unload(provider);
        provider = nullptr;
    }
    return provider;
}

} // namespace shell
