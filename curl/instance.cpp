/* The instance copy: the initial image of the loaded object and its relocated copies.
 *
 * The image is the object's writable segment as the host loader left it after the load
 * (relocated, bound, before any of the object's code has written it), kept read-only.
 * ddrelocs comes from the object's dynamic relocation table, read from the file: every
 * relocated word of the writable segment whose value lies inside the object. A copy
 * gets a fresh address range of the object's span, the code and read-only segments
 * mapped again from the file at the same relative offsets (so the host keeps one copy of
 * those pages), a private writable copy of the image with the distance between the two
 * loads added to every listed word, and its RELRO part read-only. Words that point
 * outside the object (the C library, the platform layer) stay as they are. */
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <exec/exec.h>
#include <hostos/hostos.h>

#include "instance.h"

namespace {

// The rounding helpers below mask with size - 1, so they rely on the page size being a power of
// two. With 4096-byte pages, page_up(0x1001) gives 0x2000, while an address already on a boundary
// is returned unchanged.
IPTR page_size(void) { return (IPTR)sysconf(_SC_PAGESIZE); }
IPTR page_down(IPTR address) { return address & ~(page_size() - 1); }
IPTR page_up(IPTR address) { return page_down(address + page_size() - 1); }

// ELF and mmap number these bits differently (PF_R is 4 and PF_X is 1, PROT_READ is 1 and
// PROT_EXEC is 4), so the flags are translated one by one and cannot be passed through.
int segment_prot(ElfW(Word) flags)
{
    return ((flags & PF_R) ? PROT_READ : 0) | ((flags & PF_W) ? PROT_WRITE : 0) | ((flags & PF_X) ? PROT_EXEC : 0);
}

/* Relocation types whose result is a whole address word. */
bool reloc_is_address(ULONG type)
{
#if defined(__x86_64__)
    // collect_table skips a type that is not listed here, so the word it fills keeps the same
    // value in each copy.
    return type == R_X86_64_64 || type == R_X86_64_GLOB_DAT || type == R_X86_64_JUMP_SLOT ||
           type == R_X86_64_RELATIVE || type == R_X86_64_IRELATIVE;
#elif defined(__aarch64__)
    return type == R_AARCH64_ABS64 || type == R_AARCH64_GLOB_DAT || type == R_AARCH64_JUMP_SLOT ||
           type == R_AARCH64_RELATIVE || type == R_AARCH64_IRELATIVE;
#else
#error "no relocation types for this processor"
#endif
}

/* The file, mapped whole for reading its headers and relocation tables. */
struct MappedFile {
    const UBYTE *bytes = nullptr;
    size_t size = 0;
    const ElfW(Ehdr) *header() const { return reinterpret_cast<const ElfW(Ehdr) *>(bytes); }
    const ElfW(Phdr) *programHeaders() const { return reinterpret_cast<const ElfW(Phdr) *>(bytes + header()->e_phoff); }
    /* The file bytes behind a file address, or NULL when it has none. */
    const UBYTE *at(IPTR vaddr, size_t length) const
    {
        // The test uses p_filesz, not p_memsz, so an address in the zero-filled tail of a segment
        // yields NULL. For a segment at 0x3000 with file offset 0x2000 and 0x500 file bytes,
        // at(0x3100, 8) is bytes + 0x2100, and at(0x34fc, 8) fails because it would end at 0x3504.
        const ElfW(Phdr) *headers = programHeaders();
        for (ElfW(Half) i = 0; i < header()->e_phnum; ++i) {
            const ElfW(Phdr) &segment = headers[i];
            if (segment.p_type == PT_LOAD && vaddr >= segment.p_vaddr &&
                vaddr + length <= segment.p_vaddr + segment.p_filesz && segment.p_offset + segment.p_filesz <= size)
                return bytes + segment.p_offset + (vaddr - segment.p_vaddr);
        }
        return nullptr;
    }
};

// On success the caller owns the mapping and must unmap it; the descriptor stays open in either
// case. The contents of *file count only when the result is true.
bool map_file(int fd, MappedFile *file)
{
    struct stat info;
    // The size is checked before mapping because the header is read straight from the mapping
    // afterwards.
    if (fstat(fd, &info) != 0 || (size_t)info.st_size < sizeof(ElfW(Ehdr)))
        return false;
    void *bytes = mmap(nullptr, (size_t)info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED)
        return false;
    file->bytes = static_cast<const UBYTE *>(bytes);
    file->size = (size_t)info.st_size;
    const ElfW(Ehdr) *header = file->header();
    if (memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_phentsize != sizeof(ElfW(Phdr)) ||
        header->e_phoff + (size_t)header->e_phnum * sizeof(ElfW(Phdr)) > file->size) {
        munmap(bytes, file->size);
        return false;
    }
    return true;
}

/* Segments, span, image bounds and RELRO from the program headers. */
const char *read_segments(const MappedFile &file, struct ObjectLayout *layout, IPTR *dynamic)
{
    const ElfW(Phdr) *headers = file.programHeaders();
    // The span starts out inverted (highest start, zero end), so the first PT_LOAD sets both
    // bounds through min and max.
    IPTR spanStart = ~(IPTR)0, spanEnd = 0;
    bool haveData = false;
    for (ElfW(Half) i = 0; i < file.header()->e_phnum; ++i) {
        const ElfW(Phdr) &segment = headers[i];
        switch (segment.p_type) {
        case PT_LOAD:
            spanStart = std::min<IPTR>(spanStart, page_down(segment.p_vaddr));
            spanEnd = std::max<IPTR>(spanEnd, page_up(segment.p_vaddr + segment.p_memsz));
            if (segment.p_flags & PF_W) {
                // The layout has room for one data range only, and the snapshot, the relocation
                // offsets and the copy's private pages are all measured from its dataStart.
                if (haveData)
                    return "more than one writable segment";
                haveData = true;
                layout->dataStart = page_down(segment.p_vaddr);
                layout->dataEnd = page_up(segment.p_vaddr + segment.p_memsz);
            } else {
                if (layout->segmentCount == IMAGE_MAX_SEGMENTS)
                    return "too many segments";
                // copy_create maps these segments purely from the file, so a part that exists only
                // in memory would have no bytes to come from.
                if (segment.p_memsz != segment.p_filesz)
                    return "a read-only segment larger than its file part";
                layout->segments[layout->segmentCount++] = {segment.p_vaddr, segment.p_memsz, segment.p_offset,
                                                             segment.p_filesz, segment_prot(segment.p_flags)};
            }
            break;
        case PT_TLS:
            return "it has a TLS segment";
        case PT_GNU_RELRO:
            // The end is rounded down, not up: a last page that RELRO fills only in part also
            // holds ordinary data and must stay writable. RELRO at 0x3d80 with size 0x380 ends at
            // 0x4100, so protection covers 0x3000 to 0x4000.
            layout->relroStart = page_down(segment.p_vaddr);
            layout->relroEnd = page_down(segment.p_vaddr + segment.p_memsz);
            break;
        case PT_DYNAMIC:
            *dynamic = segment.p_vaddr;
            break;
        default:
            break;
        }
    }
    if (!haveData || *dynamic == 0)
        return "no writable segment or no dynamic section";
    // Copies are built from whole pages with MAP_FIXED, so two segments on one page would
    // overwrite each other's mapping. A segment ending at 0x1234 occupies pages up to 0x2000;
    // another one starting at 0x1800 rounds down to 0x1000 and is refused.
    for (ULONG i = 0; i < layout->segmentCount; ++i) {
        const struct ImageSegment &segment = layout->segments[i];
        IPTR start = page_down(segment.vaddr), end = page_up(segment.vaddr + segment.memsz);
        if (start < layout->dataEnd && layout->dataStart < end)
            return "a read-only segment shares a page with the writable one";
        for (ULONG j = 0; j < i; ++j)
            if (start < page_up(layout->segments[j].vaddr + layout->segments[j].memsz) &&
                page_down(layout->segments[j].vaddr) < end)
                return "two segments share a page";
    }
    layout->spanStart = spanStart;
    layout->spanEnd = spanEnd;
    return nullptr;
}

// Addresses as the file states them, without a load bias, and sizes in bytes. A table that the
// object lacks keeps size 0, which collect_table accepts as nothing to do.
struct RelocTables {
    IPTR rela = 0, relaSize = 0, jmprel = 0, jmprelSize = 0;
};

// Walks the dynamic section in the file up to DT_NULL and returns NULL or the reason for refusal.
// The values are object addresses without a bias, which is why later users add the bias of the
// copy they work on.
const char *read_dynamic(const MappedFile &file, IPTR dynamicAddress, struct ObjectLayout *layout,
                         RelocTables *tables)
{
    // Address and size tags may come in any order, so the byte sizes are held here and turned into
    // entry counts after the loop: 24 bytes make 3 functions.
    IPTR initArraySize = 0, finiArraySize = 0;
    for (IPTR at = dynamicAddress;; at += sizeof(ElfW(Dyn))) {
        const auto *entry = reinterpret_cast<const ElfW(Dyn) *>(file.at(at, sizeof(ElfW(Dyn))));
        if (entry == nullptr)
            return "the dynamic section is not in the file";
        if (entry->d_tag == DT_NULL)
            break;
        const IPTR value = entry->d_un.d_val;
        switch (entry->d_tag) {
        // Code pages of a copy are mapped again from the file, so relocations applied to them by
        // the loader would be lost.
        case DT_TEXTREL:
            return "it has text relocations";
        case DT_FLAGS:
            if (value & DF_TEXTREL)
                return "it has text relocations";
            break;
        // collect_table understands only RELA entries. Accepting an object with other tables would
        // leave their words pointing into the original load.
        case DT_REL:
        case DT_RELR:
            return "it has relocations of a kind the copy does not read";
        case DT_PLTREL:
            if (value != DT_RELA)
                return "its PLT relocations are not RELA";
            break;
        case DT_RELA: tables->rela = value; break;
        case DT_RELASZ: tables->relaSize = value; break;
        case DT_JMPREL: tables->jmprel = value; break;
        case DT_PLTRELSZ: tables->jmprelSize = value; break;
        case DT_INIT: layout->init = value; break;
        case DT_FINI: layout->fini = value; break;
        case DT_INIT_ARRAY: layout->initArray = value; break;
        case DT_INIT_ARRAYSZ: initArraySize = value; break;
        case DT_FINI_ARRAY: layout->finiArray = value; break;
        case DT_FINI_ARRAYSZ: finiArraySize = value; break;
        default: break;
        }
    }
    layout->initArrayCount = (ULONG)(initArraySize / sizeof(IPTR));
    layout->finiArrayCount = (ULONG)(finiArraySize / sizeof(IPTR));
    return nullptr;
}

// The offset counts bytes from dataStart, and the caller ensures that a whole word fits. memcpy is
// used because a relocated word need not be aligned.
IPTR image_word(const struct InitialImage *image, ULONG offset)
{
    IPTR word;
    memcpy(&word, image->image + offset, sizeof word);
    return word;
}

/* Collects the image offsets of one table's address words that point into the object. */
const char *collect_table(const MappedFile &file, IPTR table, IPTR size, struct InitialImage *image, ULONG *count)
{
    if (size == 0)
        return nullptr;
    const auto *entries = reinterpret_cast<const ElfW(Rela) *>(file.at(table, size));
    if (entries == nullptr)
        return "a relocation table is not in the file";
    const struct ObjectLayout &layout = image->layout;
    for (IPTR i = 0; i < size / sizeof(ElfW(Rela)); ++i) {
        const ElfW(Rela) &entry = entries[i];
        const ULONG type = (ULONG)ELF64_R_TYPE(entry.r_info);
        if (!reloc_is_address(type))
            continue;
        // This bound also keeps image_word inside the snapshot. The offset stored is relative to
        // it: with dataStart 0x3000, a relocation at 0x3010 becomes 0x10.
        if (entry.r_offset < layout.dataStart || entry.r_offset + sizeof(IPTR) > layout.dataEnd)
            return "it has relocations outside its writable segment";
        const ULONG offset = (ULONG)(entry.r_offset - layout.dataStart);
        // The decision rests on the value the loader left in the word, not on the entry's symbol
        // or addend. A slot bound to a function of the C library therefore falls out here, while
        // one bound to the object's own function is listed.
        if (image_contains(image, image_word(image, offset))) {
            // In the first pass the list does not exist yet and entries are only counted. Both
            // passes read the same read-only image, so the second finds exactly as many as were
            // allocated.
            if (image->relocs != nullptr)
                image->relocs[*count] = offset;
            ++*count;
        }
    }
    return nullptr;
}

/* Two passes: count, then fill. */
const char *collect_relocs(const MappedFile &file, const RelocTables &tables, struct InitialImage *image)
{
    for (int pass = 0; pass < 2; ++pass) {
        ULONG count = 0;
        const char *why = collect_table(file, tables.rela, tables.relaSize, image, &count);
        if (why == nullptr)
            why = collect_table(file, tables.jmprel, tables.jmprelSize, image, &count);
        if (why != nullptr)
            return why;
        if (pass == 0) {
            // At least one element is requested, so an object without such words does not ask for
            // zero bytes. If a later step fails, image_release frees the list.
            image->relocs = static_cast<ULONG *>(AllocVec(std::max<ULONG>(count, 1) * sizeof(ULONG), MEMF_ANY));
            if (image->relocs == nullptr)
                return "no memory for the relocation list";
        } else {
            // Duplicates must go, because fill_relocated would add the distance twice to a word
            // named by two entries: {16, 8, 16} becomes {8, 16}. copy_check also needs the order
            // for its binary search.
            std::sort(image->relocs, image->relocs + count);
            image->relocCount = (ULONG)(std::unique(image->relocs, image->relocs + count) - image->relocs);
        }
    }
    return nullptr;
}

// Copies live memory of the loaded object, so it must run before the object's code changes its
// data. The caller owns the mapping and releases it with munmap.
UBYTE *snapshot(const struct ObjectLayout &layout)
{
    const size_t size = layout.dataEnd - layout.dataStart;
    void *copy = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED)
        return nullptr;
    memcpy(copy, reinterpret_cast<const void *>(layout.loadBias + layout.dataStart), size);
    mprotect(copy, size, PROT_READ); /* the initial image is never written again */
    return static_cast<UBYTE *>(copy);
}

// One page more than the object needs. Nothing is mapped over it, so it stays inaccessible behind
// the copy; copy_create and copy_destroy must agree on this length.
IPTR copy_span(const struct ObjectLayout &layout) { return layout.spanEnd - layout.spanStart + page_size(); }

/* The image as a copy at this bias holds it right after it was made. */
void fill_relocated(const struct InitialImage *image, UBYTE *target, IPTR copyBias)
{
    // Unsigned arithmetic wraps, so a copy below the original load works as well. With the load at
    // 0x10000 and the copy at 0x50000, delta is 0x40000 and a word 0x13010 becomes 0x53010.
    const IPTR delta = copyBias - image->layout.loadBias;
    memcpy(target, image->image, image->size);
    for (ULONG i = 0; i < image->relocCount; ++i) {
        IPTR word;
        memcpy(&word, target + image->relocs[i], sizeof word);
        word += delta;
        memcpy(target + image->relocs[i], &word, sizeof word);
    }
}

typedef void (*ImageFunction)(void);

// Skips the values 0 and all ones, which may stand in a function array without being functions.
// The address must be final, with the bias already included.
void call_at(IPTR address)
{
    if (address != 0 && address != ~(IPTR)0)
        reinterpret_cast<ImageFunction>(address)();
}

} // namespace

// Tests against the original load, not against a copy. The range is half-open and covers the whole
// span, including gaps between segments.
BOOL image_contains(const struct InitialImage *image, IPTR address)
{
    const struct ObjectLayout &layout = image->layout;
    return address >= layout.loadBias + layout.spanStart && address < layout.loadBias + layout.spanEnd;
}

// Fills *image from scratch, so an image still in use must be released first. On success *why is
// NULL and the descriptor stays open for copy_create; on failure *why holds the reason and nothing
// remains to be released.
BOOL image_take(BPTR segList, struct InitialImage *image, const char **why)
{
    memset(image, 0, sizeof *image);
    // Zero is a valid descriptor, so -1 marks "not open"; otherwise image_release could close a
    // file that is not ours.
    image->layout.fd = -1;
    struct HostSegmentInfo info;
    if (!HostGetSegmentInfo(segList, &info)) {
        *why = "not a segment list of the loader";
        return FALSE;
    }
    struct ObjectLayout &layout = image->layout;
    layout.loadBias = (IPTR)info.loadBase;
    layout.fd = open(info.path, O_RDONLY | O_CLOEXEC);
    MappedFile file;
    if (layout.fd < 0 || !map_file(layout.fd, &file)) {
        *why = "cannot read the object's file";
        image_release(image);
        return FALSE;
    }
    IPTR dynamic = 0;
    RelocTables tables;
    *why = read_segments(file, &layout, &dynamic);
    if (*why == nullptr)
        *why = read_dynamic(file, dynamic, &layout, &tables);
    // The snapshot needs the data bounds from read_segments, and collect_relocs in turn reads its
    // words from the snapshot, so the order of these steps is fixed.
    if (*why == nullptr) {
        image->size = (ULONG)(layout.dataEnd - layout.dataStart);
        image->image = snapshot(layout);
        if (image->image == nullptr)
            *why = "no memory for the initial image";
    }
    if (*why == nullptr)
        *why = collect_relocs(file, tables, image);
    // Done before the result is examined, so that success and failure both drop the mapping.
    // Nothing kept in the image points into it.
    munmap(const_cast<UBYTE *>(file.bytes), file.size);
    if (*why != nullptr) {
        image_release(image);
        return FALSE;
    }
    return TRUE;
}

// Also cleans up an image that image_take filled only in part. Destroy the copies first:
// copy_destroy takes the span from the layout, which is cleared here.
void image_release(struct InitialImage *image)
{
    if (image->image != nullptr)
        munmap(image->image, image->size);
    FreeVec(image->relocs);
    if (image->layout.fd >= 0)
        close(image->layout.fd);
    memset(image, 0, sizeof *image);
    image->layout.fd = -1;
}

// Returns the bias of the new copy, the number to add to an object address, or 0 on failure. It
// does not run the initialisers; that is left to copy_run_initialisers.
IPTR copy_create(const struct InitialImage *image)
{
    const struct ObjectLayout &layout = image->layout;
    const IPTR span = copy_span(layout);
    // Reserving the whole span first gives the MAP_FIXED calls below a range of our own, so they
    // cannot replace a foreign mapping.
    void *range = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED)
        return 0;
    // With spanStart 0x1000 and a range at 0x50000 the bias is 0x4f000, so data at object address
    // 0x3000 lands at 0x52000.
    const IPTR bias = (IPTR)range - layout.spanStart;
    bool mapped = true;
    for (ULONG i = 0; i < layout.segmentCount && mapped; ++i) {
        const struct ImageSegment &segment = layout.segments[i];
        // ELF keeps p_vaddr and p_offset equal modulo the page size, so rounding both down moves
        // them by the same amount: 0x2e10 and 0x1e10 both lose 0xe10 and still correspond.
        const IPTR start = page_down(segment.vaddr), end = page_up(segment.vaddr + segment.filesz);
        mapped = mmap(reinterpret_cast<void *>(bias + start), end - start, segment.prot, MAP_PRIVATE | MAP_FIXED,
                      layout.fd, (off_t)page_down(segment.offset)) != MAP_FAILED;
    }
    auto *data = reinterpret_cast<UBYTE *>(bias + layout.dataStart);
    /* Every page of the copy is written at once: populated in one go, not page by page. */
    if (mapped)
        mapped = mmap(data, image->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS | MAP_POPULATE,
                      -1, 0) != MAP_FAILED;
    if (!mapped) {
        // One call removes the reservation together with whatever was already mapped into it.
        munmap(range, span);
        return 0;
    }
    fill_relocated(image, data, bias);
    // This has to follow fill_relocated, which writes into the RELRO part too.
    if (layout.relroEnd > layout.relroStart)
        mprotect(reinterpret_cast<void *>(bias + layout.relroStart), layout.relroEnd - layout.relroStart, PROT_READ);
    return bias;
}

// Runs DT_INIT first, then the array in ascending order. The copy must come from copy_create,
// since the array is read from the copy itself, where its pointers are already relocated.
void copy_run_initialisers(const struct InitialImage *image, IPTR copyBias)
{
    const struct ObjectLayout &layout = image->layout;
    // Zero is tested before the bias is added, because afterwards the sum would no longer be zero
    // and call_at would jump to the start of the copy.
    if (layout.init != 0)
        call_at(copyBias + layout.init);
    const auto *functions = reinterpret_cast<const IPTR *>(copyBias + layout.initArray);
    for (ULONG i = 0; layout.initArray != 0 && i < layout.initArrayCount; ++i)
        call_at(functions[i]);
}

void copy_run_finalisers(const struct InitialImage *image, IPTR copyBias)
{
    const struct ObjectLayout &layout = image->layout;
    const auto *functions = reinterpret_cast<const IPTR *>(copyBias + layout.finiArray);
    // Mirror image of the initialisers: the array runs backwards, then DT_FINI. With a count of 3
    // the indexes are 2, 1, 0, and a count of 0 ends the loop before any call.
    for (ULONG i = layout.finiArrayCount; layout.finiArray != 0 && i-- > 0;)
        call_at(functions[i]);
    if (layout.fini != 0)
        call_at(copyBias + layout.fini);
}

// Runs no finalisers, so call copy_run_finalisers before it if they are wanted. The bias must be
// one that copy_create returned for this same image.
void copy_destroy(const struct InitialImage *image, IPTR copyBias)
{
    munmap(reinterpret_cast<void *>(copyBias + image->layout.spanStart), copy_span(image->layout));
}

// Builds what the copy should contain and compares; NULL means equal. The whole image can match
// only until code writes to the copy's data, whereas the RELRO part is read-only and stays
// comparable later.
const char *copy_check(const struct InitialImage *image, IPTR copyBias, BOOL wholeImage)
{
    const struct ObjectLayout &layout = image->layout;
    void *expected = mmap(nullptr, image->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (expected == MAP_FAILED)
        return "no memory for the check";
    fill_relocated(image, static_cast<UBYTE *>(expected), copyBias);
    // Without RELRO both bounds are 0, so from and to come out as the same wrapped number and the
    // comparison is skipped.
    const ULONG from = wholeImage ? 0 : (ULONG)(layout.relroStart - layout.dataStart);
    const ULONG to = wholeImage ? image->size : (ULONG)(layout.relroEnd - layout.dataStart);
    const auto *copy = reinterpret_cast<const UBYTE *>(copyBias + layout.dataStart);
    const char *why = nullptr;
    if (from < to && memcmp(copy + from, static_cast<UBYTE *>(expected) + from, to - from) != 0) {
        const ULONG *listed = std::lower_bound(image->relocs, image->relocs + image->relocCount, from);
        why = "a word of the copy is neither the image's nor relocated";
        for (ULONG at = from; at < to; ++at)
            if (copy[at] != static_cast<UBYTE *>(expected)[at]) {
                // Finds out whether the first differing byte lies in a listed word. With words at
                // 0x10 and 0x28 and a difference at 0x2a, the first ends at 0x18 and is passed
                // over, and the second covers 0x28 to 0x30, so the reason changes. A difference at
                // 0x20 lies in neither and keeps the first message.
                while (listed < image->relocs + image->relocCount && *listed + sizeof(IPTR) <= at)
                    ++listed;
                if (listed < image->relocs + image->relocCount && *listed <= at)
                    why = "a listed word of the copy is not the image's plus the distance";
                break;
            }
    }
    munmap(expected, image->size);
    return why;
}
