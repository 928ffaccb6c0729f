/* The primitive container: the capability word, the four rewritable slots, the fixed
 * cipher pair, the dispatchers and the set-up that picks each primitive's variant.
 *
 * The slots hold the scalar forms from load on, so every dispatcher works before the
 * first set-up. A set-up rewrites them with task switching disabled; dispatchers read
 * their slot once per call without a lock, and a call that has read the old address
 * finishes with the old variant. Slots and the capability word are accessed as single
 * machine words (relaxed atomics), which is all the sharing they need. */
#include <lzo/lzo1x.h>

#include <exec/exec.h>

#include "debug.h"
#include "pmx.h"

namespace {

ULONG PmxCapabilities = 0;

template <typename T>
T load_slot(const T &slot)
{
    return __atomic_load_n(&slot, __ATOMIC_RELAXED);
}
template <typename T>
void store_slot(T &slot, T value)
{
    __atomic_store_n(&slot, value, __ATOMIC_RELAXED);
}

/* The vector unit is asked about only from exec 50.61 on. */
bool exec_knows_vector_unit(void)
{
    const UWORD version = SysBase->LibNode.lib_Version;
    const UWORD revision = SysBase->LibNode.lib_Revision;
    return version > 50 || (version == 50 && revision > 60);
}

template <typename F>
const void *address_of(F function)
{
    return reinterpret_cast<const void *>(function);
}

} // namespace

struct PmxTable PmxContainer = {adler32_checksum, simple_checksum, memcpy_system, memset_scalar};
const PmxCipherFunc PmxCipherPair[2] = {tea_encipher_wrp, tea_decipher_wrp};

ULONG checksum_pmx(const void *buffer, ULONG length)
{
    return load_slot(PmxContainer.complexChecksum)(buffer, length);
}

ULONG simple_checksum_pmx(const void *buffer, ULONG length)
{
    return load_slot(PmxContainer.simpleChecksum)(buffer, length);
}

void encrypt_pmx(const void *source, void *destination, ULONG lengthInBits, const void *key)
{
    PmxCipherPair[0](source, destination, lengthInBits, key);
}

void decrypt_pmx(const void *source, void *destination, ULONG lengthInBits, const void *key)
{
    PmxCipherPair[1](source, destination, lengthInBits, key);
}

APTR memcpy_pmx(APTR destination, const void *source, ULONG length)
{
    return load_slot(PmxContainer.copy)(destination, source, length);
}

APTR memset_pmx(APTR destination, LONG value, ULONG length)
{
    return load_slot(PmxContainer.fill)(destination, value, length);
}

void checksum_pmx_setup(ULONG capabilities)
{
    PK_SETUP("checksum", "checksum_pmx_setup",
             "# - checksum:\n\t- simple: 0x%p [AV: 0x%p]\n\t- adler32: 0x%p [AV: 0x%p]", address_of(simple_checksum),
             address_of(simple_checksum_vec), address_of(adler32_checksum), address_of(adler32_checksum_vec));
    const bool vector = capabilities & PMX_CAP_VECTOR;
    store_slot(PmxContainer.complexChecksum, vector ? adler32_checksum_vec : adler32_checksum);
    store_slot(PmxContainer.simpleChecksum, vector ? simple_checksum_vec : simple_checksum);
    PK_SETUP("checksum", "checksum_pmx_setup", "# * checksum current: simple: 0x%p complex: 0x%p",
             address_of(load_slot(PmxContainer.simpleChecksum)), address_of(load_slot(PmxContainer.complexChecksum)));
}

void memcpy_pmx_setup(ULONG capabilities)
{
    PK_SETUP("memcpy", "memcpy_pmx_setup", "# - memcpy:\n\t- System: 0x%p\n\t- AltiVec: 0x%p", address_of(memcpy_system),
             address_of(memcpy_vec));
    store_slot(PmxContainer.copy, (capabilities & PMX_CAP_VECTOR) ? memcpy_vec : memcpy_system);
    PK_SETUP("memcpy", "memcpy_pmx_setup", "# * memcpy Current: 0x%p", address_of(load_slot(PmxContainer.copy)));
}

void memset_pmx_setup(ULONG capabilities)
{
    PK_SETUP("memset", "memset_pmx_setup", "# - memset:\n\t- Scalar: 0x%p\n\t- AltiVec: 0x%p", address_of(memset_scalar),
             address_of(memset_vec));
    store_slot(PmxContainer.fill, (capabilities & PMX_CAP_VECTOR) ? memset_vec : memset_scalar);
    PK_SETUP("memset", "memset_pmx_setup", "# * memset Current: 0x%p", address_of(load_slot(PmxContainer.fill)));
}

void compress_pmx_setup(ULONG)
{
    PK_SETUP("compress", "compress_pmx_setup", "# - compress:\n\t- LZO: 0x%p/0x%p", address_of(lzo1x_1_compress),
             address_of(lzo1x_decompress_safe));
    PK_SETUP("compress", "compress_pmx_setup", "# * compress Current: 0x%p/0x%p", address_of(lzo1x_1_compress),
             address_of(lzo1x_decompress_safe));
}

void encrypt_pmx_setup(ULONG)
{
    PK_SETUP("encrypt", "encrypt_pmx_setup", "# - TEA:\n\t- Scalar: 0x%p/0x%p", address_of(tea_encipher_wrp),
             address_of(tea_decipher_wrp));
    PK_SETUP("encrypt", "encrypt_pmx_setup", "# * TEA Current: 0x%p/0x%p", address_of(PmxCipherPair[0]),
             address_of(PmxCipherPair[1]));
}

ULONG LIB_SetupPMX(CONST_STRPTR name, ULONG mask)
{
    ULONG capabilities = 0;
    if ((mask & PMX_CAP_VECTOR) && exec_knows_vector_unit()) {
        static const struct TagItem noTags[] = {{TAG_DONE, 0}};
        ULONG present = 0;
        NewGetSystemAttrsA(&present, sizeof present, SYSTEMINFOTYPE_VECTORUNIT, noTags);
        if (present)
            capabilities = PMX_CAP_VECTOR;
    }
    store_slot(PmxCapabilities, capabilities);
    PK_SETUP("pmx", "LIB_SetupPMX", "# Setup PMX container for '%s' [Capabilities: 0x%lx Mask: 0x%lx]", name,
             capabilities, mask);
    Forbid();
    checksum_pmx_setup(capabilities);
    memcpy_pmx_setup(capabilities);
    memset_pmx_setup(capabilities);
    compress_pmx_setup(capabilities);
    encrypt_pmx_setup(capabilities);
    Permit();
    return capabilities;
}

ULONG LIB_QueryPMX(void) { return load_slot(PmxCapabilities); }
