// Shared pieces of the primitives' tests: random bytes, and memory with inaccessible
// pages on both sides for the bound tests.
//
// A buffer is placed against either guard: `near_start` puts its first byte `alignment`
// bytes past a page boundary, `near_end` puts its last byte in the page's last 16-byte
// unit. A load from, or a store to, any 16-byte unit of the guard faults, so a test that
// survives both placements at every alignment shows that the primitive touched no unit
// beyond the ends of its range.
#ifndef TESTS_POOLKEEP_PMX_TEST_SUPPORT_H
#define TESTS_POOLKEEP_PMX_TEST_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

inline void fill_random(unsigned char *p, size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    for (size_t i = 0; i < n; i++)
        p[i] = static_cast<unsigned char>(random());
}

inline std::vector<unsigned char> random_bytes(size_t n, unsigned seed)
{
    std::vector<unsigned char> bytes(n);
    fill_random(bytes.data(), n, seed);
    return bytes;
}

class GuardedMemory {
public:
    explicit GuardedMemory(size_t bytes)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (bytes + 32 + page_ - 1) / page_ * page_;
        total_ = usable_ + 2 * page_;
        void *area = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        area_ = static_cast<unsigned char *>(area);
        if (mprotect(area_ + page_, usable_, PROT_READ | PROT_WRITE) != 0)
            throw std::runtime_error("mprotect failed");
    }
    ~GuardedMemory() { munmap(area_, total_); }
    GuardedMemory(const GuardedMemory &) = delete;
    GuardedMemory &operator=(const GuardedMemory &) = delete;

    unsigned char *begin() const { return area_ + page_; }
    unsigned char *end() const { return area_ + page_ + usable_; }
    size_t size() const { return usable_; }

    // First byte `alignment` (0-15) bytes past the guard before it.
    unsigned char *near_start(size_t alignment) const { return begin() + alignment; }
    // A range of `length` bytes at `alignment` whose last 16-byte unit is the last one
    // before the guard after it.
    unsigned char *near_end(size_t alignment, size_t length) const
    {
        size_t units = (alignment + length + 15) / 16;
        if (units == 0)
            units = 1;
        return end() - 16 * units + alignment;
    }

    // Makes the whole usable area read-only (to prove a primitive does not write it).
    void make_read_only() const { mprotect(begin(), usable_, PROT_READ); }
    void make_writable() const { mprotect(begin(), usable_, PROT_READ | PROT_WRITE); }

private:
    unsigned char *area_ = nullptr;
    size_t page_ = 0, usable_ = 0, total_ = 0;
};

#endif
