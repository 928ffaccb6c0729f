/* Opens hello.library through the loader, the way a program opens any library, and
 * prints what it found: the base's header, its vectors, and the results of calling
 * its two native vectors. */
#include <stdio.h>
#include <string.h>

#include <exec/libcall.h>
#include <hostos/hostos.h>

namespace {

// Vector offsets fall by LIB_LVO_STEP in the order of the library's function array, so these two
// must follow any reordering of its native entries.
enum : LONG {
    kLvoGreeting = LIB_USERDEF,           /* -30 */
    kLvoAdd = LIB_USERDEF - LIB_LVO_STEP, /* -36 */
};

const char *VectorName(LONG lvo)
{
    switch (lvo) {
    case LIB_OPEN:
        return "Open";
    case LIB_CLOSE:
        return "Close";
    case LIB_EXPUNGE:
        return "Expunge";
    case LIB_RESERVED:
        return "Reserved";
    case kLvoGreeting:
        return "Greeting";
    case kLvoAdd:
        return "Add";
    default:
        return "?";
    }
}

} // namespace

int main()
{
    const char *name = "hello.library";
    struct Library *base = OpenLibrary(name, 1);
    if (base == nullptr) {
        fprintf(stderr, "cannot open %s (LIBS: is %s)\n", name, HostGetAssign("LIBS"));
        return 1;
    }
    printf("opened %s from %s\n", base->lib_Node.ln_Name, HostGetAssign("LIBS"));
    printf("  version     %u.%u\n", base->lib_Version, base->lib_Revision);
    // The precision stops the print before the id string's line ending, which would otherwise
    // break the listing.
    printf("  id string   %.*s\n", (int)(strcspn(static_cast<const char *>(base->lib_IdString), "\r\n")),
           static_cast<const char *>(base->lib_IdString));
    printf("  open count  %u\n", base->lib_OpenCnt);
    printf("  base size   %u bytes, %u bytes of vectors in front\n", base->lib_PosSize, base->lib_NegSize);
    // Storage size gives the count, while the offsets below use LIB_LVO_STEP: k = 5 gives -30, the
    // greeting.
    ULONG vectors = base->lib_NegSize / sizeof(struct LibVector);
    for (ULONG k = 1; k <= vectors; ++k) {
        LONG lvo = -(LONG)(k * LIB_LVO_STEP);
        printf("  vector %4d  %-8s at %p %s\n", (int)lvo, VectorName(lvo), LibVectorFunction(base, lvo),
               lvo >= LIB_RESERVED ? "(register convention)" : "(native)");
    }
    // The base appears twice: first to find the vector, then as the function's own first argument.
    // The cast type must match the library's function exactly.
    CONST_STRPTR greeting = LibCall<CONST_STRPTR (*)(struct Library *)>(base, kLvoGreeting)(base);
    LONG sum = LibCall<LONG (*)(struct Library *, LONG, LONG)>(base, kLvoAdd)(base, 40, 2);
    printf("  Greeting()  \"%s\"\n", greeting);
    printf("  Add(40, 2)  %d\n", (int)sum);
    // Closing comes last because the greeting points to text inside the library.
    CloseLibrary(base);
    return 0;
}
