/* LZO compression of the pmx primitives, through liblzo2: LZO1X-1 to compress, the
 * bounds-checked LZO1X decompressor to decompress, since a caller may hand it any bytes.
 * The compression pair has no slot: these dispatchers call liblzo2 directly. Lengths
 * are 32-bit on the interface and LZO's own width inside; liblzo2 takes its inputs as
 * non-const pointers but only reads them. */
#include <lzo/lzo1x.h>

#include "pmx.h"

static_assert(PMX_COMPRESS_WORKSIZE == LZO1X_1_MEM_COMPRESS, "work area size differs from liblzo2's");

namespace {

/* liblzo2 wants lzo_init() once before use; it checks the library's configuration. */
bool lzo_ready()
{
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

} // namespace

LONG compress_pmx(const void *source, ULONG sourceLength, void *destination, ULONG *destinationLength,
                  APTR workArea)
{
    if (!lzo_ready())
        return LZO_E_ERROR;
    lzo_uint produced = 0;
    const int result = lzo1x_1_compress(static_cast<lzo_bytep>(const_cast<void *>(source)), sourceLength,
                                        static_cast<lzo_bytep>(destination), &produced, workArea);
    *destinationLength = (ULONG)produced;
    return result;
}

LONG decompress_pmx(const void *source, ULONG sourceLength, void *destination, ULONG *destinationLength,
                    APTR workArea)
{
    if (!lzo_ready())
        return LZO_E_ERROR;
    lzo_uint produced = *destinationLength;
    const int result = lzo1x_decompress_safe(static_cast<lzo_bytep>(const_cast<void *>(source)), sourceLength,
                                             static_cast<lzo_bytep>(destination), &produced, workArea);
    *destinationLength = (ULONG)produced;
    return result;
}
