/* Host-only helpers of the platform layer: what a program, test or benchmark on the host
 * needs beyond the system calls (debug capture, memory counters and failures, refusal
 * switches, overrides of system attributes, task threads, assigns). */
#ifndef HOSTOS_HOSTOS_H
#define HOSTOS_HOSTOS_H

#include <exec/exec.h>

HOSTOS_EXTERN_C_BEGIN

/* Debug channel. The sink is chosen at start-up by HOSTOS_DEBUG: a file path, "stderr",
 * or unset/empty to discard. A capture sink set here receives every piece as the
 * formatter delivers it (one call per VNewRawDoFmt); NULL restores the start-up sink. */
typedef void (*HostDebugSink)(const char *text, size_t length, void *data);
void HostSetDebugSink(HostDebugSink sink, void *data);

/* Memory counters of AllocMem/AllocVec/AllocPooled puddles (all system allocations). */
struct HostMemStats {
    UQUAD allocations;  /* successful allocations so far */
    UQUAD frees;
    UQUAD bytesLive;    /* bytes allocated and not freed */
    UQUAD blocksLive;
    UQUAD failures;     /* allocations that were refused */
};
void HostGetMemStats(struct HostMemStats *stats);
/* The allocation after the next n successful ones fails (n = 0: the very next one);
 * n < 0 switches failures off. */
void HostFailAllocationAfter(LONG n);
/* While on, every AllocPooled and AllocVecPooled call is one allocation for
 * HostFailAllocationAfter and its failure count, also when a puddle has room for it, so
 * that a test can refuse each pool allocation in turn. Off at start-up. */
void HostCountPooledAllocations(BOOL on);

/* Refusal switches: while set, OpenLibrary(name) returns NULL. Names compare
 * case-insensitively. The variable HOSTOS_REFUSE (comma-separated names) sets some at
 * start-up. */
void HostRefuseLibrary(CONST_STRPTR name, BOOL refuse);

/* random.library: how often its value vector has been called since start-up. */
UQUAD HostRandomCallCount(void);

/* While set, dos Open fails for names that start with this prefix (case-insensitive):
 * "CON:", "NIL:" or "*", so that tests reach the fallbacks of console users. */
void HostRefuseOpen(CONST_STRPTR prefix, BOOL refuse);
/* While set, bsdsocket.library's SocketBaseTagList fails on its first tag. */
void HostFailSocketBaseTags(BOOL fail);

/* The calling thread's current data base: one word per thread, NULL at first, for a
 * library that gives every task an instance of its data and switches to it on entry. */
APTR *HostCurrentDataBase(void);

/* Exec version and revision (the values OpenLibrary and programs see in SysBase). */
void HostSetExecVersion(UWORD version, UWORD revision);
/* Vector unit answer of NewGetSystemAttrsA: 1 present, 0 absent, -1 the host's own. */
void HostSetVectorUnit(LONG present);
/* TRUE when the host processor has the SIMD level the vector forms are built for. */
BOOL HostHasVectorUnit(void);
/* The processor's vector instruction sets, narrowest first. Code with forms for several
 * picks the widest one HostVectorLevel gives; the base level is what the vector unit
 * answer stands for. */
enum {
    HOST_VECTOR_NONE = 0,
    HOST_VECTOR_BASE = 1,   /* SSE2 on x86-64, NEON on arm64 */
    HOST_VECTOR_AVX2 = 2,   /* x86-64 */
    HOST_VECTOR_AVX512 = 3, /* x86-64: AVX-512 F, BW and VL */
};
/* The widest level the host processor has, or the cap while one is set below it. */
ULONG HostVectorLevel(void);
/* Caps HostVectorLevel at level (-1: no cap), so that tests and benchmarks run the
 * narrower forms on a processor that has wider ones. */
void HostCapVectorLevel(LONG level);

/* Tasks: starts a host thread that runs entry(data) as a new process with this name and
 * priority; HostJoinTask waits for it and frees the record. */
typedef void (*HostTaskEntry)(void *data);
struct Task *HostStartTask(CONST_STRPTR name, LONG priority, HostTaskEntry entry, void *data);
void HostJoinTask(struct Task *task);

/* Assigns: volume name (without colon) to a host directory. The defaults: LIBS: is
 * HOSTOS_LIBS, else the "libs" folder beside the program, else the build's library
 * folder; ENV: HOSTOS_ENV, else "env" beside the program; Fonts: HOSTOS_FONTS, else
 * "fonts" beside the program; PROGDIR: the program's folder. */
void HostSetAssign(CONST_STRPTR volume, CONST_STRPTR hostDirectory); /* NULL removes it */
/* The host directory of an assign, or NULL. */
CONST_STRPTR HostGetAssign(CONST_STRPTR volume);
/* Maps a name with a volume part to the real host path (links resolved); FALSE for an
 * unknown volume, an absolute path after the volume, a path that leaves the assign's
 * directory, or a buffer too small. The file need not exist if its folder does. A name
 * without a volume part is a host path and comes back unchanged. */
BOOL HostResolvePath(CONST_STRPTR name, char *hostPath, size_t size);

/* The loader's record of a loaded library file, behind the segment list (BPTR) that
 * the library's init routine receives. */
struct HostSegmentInfo {
    CONST_STRPTR path;           /* the host file */
    APTR loadBase;               /* load bias: the object's file addresses plus this */
    APTR dlHandle;               /* the host loader's handle */
    const void *programHeaders;  /* ElfW(Phdr)[programHeaderCount] of the loaded object */
    UWORD programHeaderCount;
    struct Resident *resident;   /* the tag the loader found */
};
/* FALSE when segList is not a loaded file's. */
BOOL HostGetSegmentInfo(BPTR segList, struct HostSegmentInfo *info);

HOSTOS_EXTERN_C_END

#endif
