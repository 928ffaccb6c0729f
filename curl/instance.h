/* The per-task instance copy of a loaded object: its layout, the snapshot of its
 * writable segment right after the load (the initial image), the list of the image's
 * words that hold addresses inside the object (ddrelocs), and the copies: a fresh address
 * range with the object's code and read-only data mapped again from the file (shared
 * pages), a private copy of the initial image relocated by the distance between the two
 * loads, its RELRO part made read-only, and a spare inaccessible page behind it.
 *
 * Nothing here knows the shell: tests use the same calls on the loaded object. */
#ifndef CURL_INSTANCE_H
#define CURL_INSTANCE_H

#include <exec/types.h>

enum : ULONG {
    IMAGE_MAX_SEGMENTS = 8,
};

struct ImageSegment {
    IPTR vaddr, memsz;   /* file addresses, as in the program header */
    IPTR offset, filesz;
    int prot;            /* PROT_ bits */
};

/* All addresses are the object's file addresses; add a load bias for a loaded copy. */
struct ObjectLayout {
    int fd;                     /* the file, kept open to map copies from */
    IPTR loadBias;              /* the shared load's */
    IPTR spanStart, spanEnd;    /* page-aligned bounds of every loadable segment */
    struct ImageSegment segments[IMAGE_MAX_SEGMENTS]; /* the read-only and code segments */
    ULONG segmentCount;
    IPTR dataStart, dataEnd;    /* the writable segment, page-aligned: the image */
    IPTR relroStart, relroEnd;  /* the part of it made read-only after relocation */
    IPTR init, fini;            /* DT_INIT, DT_FINI (0: none) */
    IPTR initArray, finiArray;  /* DT_INIT_ARRAY, DT_FINI_ARRAY */
    ULONG initArrayCount, finiArrayCount;
};

struct InitialImage {
    struct ObjectLayout layout;
    UBYTE *image;     /* dataEnd - dataStart bytes, read-only */
    ULONG size;
    ULONG *relocs;    /* ddrelocs: image offsets of words that hold object addresses */
    ULONG relocCount;
};

/* Takes the image of a loaded object (its segment list from the loader) right after its
 * load: layout, snapshot and ddrelocs. FALSE, with the reason in *why, when the object
 * cannot be copied (text relocations, TLS, packed relocations, an unreadable file). */
BOOL image_take(BPTR segList, struct InitialImage *image, const char **why);
void image_release(struct InitialImage *image);

/* A copy: its load bias, or 0 when no copy could be made. The copy's initialisers have
 * not run. */
IPTR copy_create(const struct InitialImage *image);
/* The address inside the copy of something of the shared load. */
static inline void *copy_address(const struct InitialImage *image, IPTR copyBias, const void *shared)
{
    return (void *)((IPTR)shared - image->layout.loadBias + copyBias);
}
/* True when the address lies inside the shared load's span. */
BOOL image_contains(const struct InitialImage *image, IPTR address);
/* Run the copy's initialisers (DT_INIT, DT_INIT_ARRAY) and finalisers (DT_FINI_ARRAY in
 * reverse, DT_FINI), as a load and an unload of the file would. */
void copy_run_initialisers(const struct InitialImage *image, IPTR copyBias);
void copy_run_finalisers(const struct InitialImage *image, IPTR copyBias);
void copy_destroy(const struct InitialImage *image, IPTR copyBias);

/* The walker: NULL when the copy's words agree with the image (every listed word the
 * image's plus the distance, every other one the image's), else the reason. With
 * wholeImage FALSE only the RELRO part is compared, which nothing writes after the copy
 * is made; with TRUE the whole image, which holds only before the copy's code has run. */
const char *copy_check(const struct InitialImage *image, IPTR copyBias, BOOL wholeImage);

#endif
