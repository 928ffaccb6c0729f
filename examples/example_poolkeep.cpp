/* Opens poolkeep.library by name and uses it as a program would: reads the library's
 * query tags and its debug level, makes an allocator record with guard walls, allocates,
 * resizes and frees blocks through the function table, and shows the record's statistics
 * dump and the report of a damaged wall, both of which the library writes to the debug
 * channel (shown here on standard output). */
#include <stdio.h>
#include <string.h>

#include <exec/exec.h>
#include <hostos/hostos.h>
#include <libraries/poolkeep.h>

namespace {

void ShowDebugChannel(const char *text, size_t length, void *)
{
    fwrite(text, 1, length, stdout);
}

} // namespace

int main()
{
    struct Library *base = OpenLibrary("poolkeep.library", 0);
    if (base == NULL) {
        fprintf(stderr, "cannot open poolkeep.library (LIBS: is %s)\n", HostGetAssign("LIBS"));
        return 1;
    }
    const char *id = static_cast<const char *>(base->lib_IdString);
    printf("opened %s %u.%u, \"%.*s\"\n", base->lib_Node.ln_Name, base->lib_Version, base->lib_Revision,
           static_cast<int>(strcspn(id, "\r\n")), id); /* the id string ends in LF CR */

    IPTR description = 0;
    if (poolkeep::LIB_Query(base, 0x81001002, &description))
        printf("  description   %s\n", reinterpret_cast<const char *>(description));
    struct TagItem query[] = {{LIBA_DebugLevel, 0}, {LIBA_PMX, 0}, {TAG_DONE, 0}};
    poolkeep::LIB_QueryA(base, query);
    printf("  debug level   0x%08lx\n", static_cast<unsigned long>(query[0].ti_Data));
    printf("  capabilities  0x%lx (%s primitives)\n", static_cast<unsigned long>(query[1].ti_Data),
           query[1].ti_Data & 1 ? "vector" : "scalar");

    struct AllocatorData record;
    struct TagItem tags[] = {{PKA_Wall, 8}, {PKA_Check, 1}, {TAG_DONE, 0}};
    ULONG error = poolkeep::PK_CreateHandleA(base, &record, tags);
    if (error != 0) {
        fprintf(stderr, "PK_CreateHandleA failed with %lu\n", static_cast<unsigned long>(error));
        CloseLibrary(base);
        return 1;
    }
    printf("  record        pools of %lu bytes, blocks up to %lu bytes from pools, walls of %ld longwords\n",
           static_cast<unsigned long>(record.Size), static_cast<unsigned long>(record.Barier),
           static_cast<long>(record.Wall));

    char *text = static_cast<char *>(poolkeep::PK_Allocate(base, &record, 32));
    strcpy(text, "kept across a resize");
    text = static_cast<char *>(poolkeep::PK_Reallocate(base, &record, text, 4000));
    printf("  resized block \"%s\"\n", text);
    APTR large = poolkeep::PK_Callocate(base, &record, 1024, 2048); /* above the barrier: a system block */
    struct BlockHeader *header = poolkeep::PK_Mem2Header(base, &record, large);
    printf("  large block   %s, %lu bytes in all\n", header->Owner ? "from a pool" : "from the system",
           static_cast<unsigned long>(header->Size));

    HostSetDebugSink(ShowDebugChannel, NULL);
    printf("-- statistics dump\n");
    poolkeep::PK_Dump(base, &record);
    printf("-- one byte written past the end of a 10-byte block, then freed\n");
    char *small = static_cast<char *>(poolkeep::PK_Allocate(base, &record, 10));
    small[10] = 'X';
    poolkeep::PK_Free(base, &record, small);
    HostSetDebugSink(NULL, NULL);

    poolkeep::PK_Free(base, &record, large);
    poolkeep::PK_Free(base, &record, text);
    poolkeep::PK_DeleteHandle(base, &record);
    CloseLibrary(base);
    printf("closed\n");
    return 0;
}
