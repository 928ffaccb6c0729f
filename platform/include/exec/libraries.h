/* Libraries: the base header, the resident tag, init tables and function arrays. */
#ifndef EXEC_LIBRARIES_H
#define EXEC_LIBRARIES_H

#include <exec/lists.h>
#include <utility/tagitem.h>

/* lib_Flags */
enum {
    LIBF_SUMMING = 1 << 0,
    LIBF_CHANGED = 1 << 1,
    LIBF_SUMUSED = 1 << 2,
    LIBF_DELEXP = 1 << 3, /* expunge requested: remove at the last close */
};

struct Library {
    struct Node lib_Node;
    UBYTE lib_Flags;
    UBYTE lib_pad;
    UWORD lib_NegSize; /* bytes of vector slots below the base */
    UWORD lib_PosSize; /* bytes of the base record from the header on */
    UWORD lib_Version;
    UWORD lib_Revision;
    APTR lib_IdString;
    ULONG lib_Sum;
    UWORD lib_OpenCnt;
};

/* One vector slot below a base: the slot of LVO -6*k lies k slots below the base. */
struct LibVector {
    APTR lv_Function;
};

#define LIB_VECTSIZE ((LONG)sizeof(struct LibVector))
#define LIB_LVO_STEP 6
/* Offsets of the four standard vectors. */
#define LIB_OPEN (-6)
#define LIB_CLOSE (-12)
#define LIB_EXPUNGE (-18)
#define LIB_RESERVED (-24)
#define LIB_USERDEF (-30) /* first library-specific vector */

/* Function arrays: host words (IPTR), markers told from addresses by value. */
#define FUNCARRAY_BEGIN ((IPTR)0xFFFDFFFDu)
#define FUNCARRAY_32BIT_NATIVE ((IPTR)0xFFF4FFF4u) /* opens a group of native C functions */
#define FUNCARRAY_32BIT_68K ((IPTR)0xFFFEFFFEu)    /* opens a group in the register convention */
#define FUNCARRAY_GROUP_END ((IPTR)0xFFFFFFFFu)
#define FUNCARRAY_END ((IPTR)0xFFFCFFFCu)

/* Resident tag. */
#define RTC_MATCHWORD 0x4AFC
enum {
    RTF_COLDSTART = 1 << 0,
    RTF_PPC = 1 << 3,      /* the init routine is native code */
    RTF_EXTENDED = 1 << 6, /* rt_Revision and rt_Tags are present */
    RTF_AUTOINIT = 1 << 7, /* rt_Init is a LibInitTable */
};

struct Resident {
    UWORD rt_MatchWord; /* RTC_MATCHWORD */
    struct Resident *rt_MatchTag; /* points at this record */
    APTR rt_EndSkip;
    UBYTE rt_Flags;
    UBYTE rt_Version;
    UBYTE rt_Type;
    BYTE rt_Pri;
    char *rt_Name;
    char *rt_IdString;
    APTR rt_Init;
    UWORD rt_Revision;
    struct TagItem *rt_Tags;
};

struct ExecBase;
/* Native init routine: (base or NULL, segment list, exec base) -> base or NULL. */
typedef struct Library *(*LibInitFunc)(struct Library *base, BPTR segList, struct ExecBase *sysBase);

/* Init table of an auto-init resident tag. */
struct LibInitTable {
    ULONG lit_BaseSize;          /* positive size of the base */
    const IPTR *lit_FuncTable;   /* function array */
    APTR lit_DataTable;          /* no data tables on this host: must be NULL */
    LibInitFunc lit_InitRoutine; /* called with the new base */
};

/* Tags of NewCreateLibrary. */
#define LIBTAG_BASE 0x81000100u
enum {
    LIBTAG_FUNCTIONINIT = LIBTAG_BASE + 0x00, /* function array */
    LIBTAG_STRUCTINIT = LIBTAG_BASE + 0x01,   /* data table (unsupported, must be 0) */
    LIBTAG_LIBRARYINIT = LIBTAG_BASE + 0x02,  /* LibInitFunc called with the new base */
    LIBTAG_MACHINE = LIBTAG_BASE + 0x03,      /* platform creation tag */
    LIBTAG_BASESIZE = LIBTAG_BASE + 0x04,     /* positive size */
    LIBTAG_SEGLIST = LIBTAG_BASE + 0x05,
    LIBTAG_PRI = LIBTAG_BASE + 0x06,
    LIBTAG_TYPE = LIBTAG_BASE + 0x07,
    LIBTAG_VERSION = LIBTAG_BASE + 0x08,
    LIBTAG_FLAGS = LIBTAG_BASE + 0x09,
    LIBTAG_NAME = LIBTAG_BASE + 0x0A,
    LIBTAG_IDSTRING = LIBTAG_BASE + 0x0B,
    LIBTAG_PUBLIC = LIBTAG_BASE + 0x0C, /* non-zero: add the library to the system list */
    LIBTAG_REVISION = LIBTAG_BASE + 0x0D,
};

HOSTOS_EXTERN_C_BEGIN

struct Library *OpenLibrary(CONST_STRPTR name, ULONG version);
void CloseLibrary(struct Library *library); /* NULL is ignored */
/* Calls the Expunge vector of a library in the system list; the loader unloads the
 * file when the vector returns its segment list. */
void RemLibrary(struct Library *library);
void AddLibrary(struct Library *library);
/* Builds a base from a function array: allocates negative + positive size with
 * AllocMem(MEMF_PUBLIC | MEMF_CLEAR), fills the vector slots, sets lib_NegSize and
 * lib_PosSize. The caller fills the rest of the header. */
struct Library *MakeLibrary(const IPTR *funcArray, APTR structInit, LibInitFunc libInit, ULONG dataSize,
                            BPTR segList);
struct Library *NewCreateLibrary(const struct TagItem *tags);
/* Address of the function in the vector slot of lvo (-6, -12, ...). */
APTR LibVectorFunction(const struct Library *library, LONG lvo);
/* Number of vectors in a function array; 0 when it is malformed. */
ULONG CountFunctionArray(const IPTR *funcArray);

HOSTOS_EXTERN_C_END

#endif
