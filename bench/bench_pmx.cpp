// The pmx primitives against the host's own tool for each job, at 64 B, 4 KiB, 1 MiB and
// 64 MiB: Adler-32 against zlib (which gives the same sums when started from 0), copy
// and fill against glibc, XTEA in MB/s, LZO through the dispatchers against liblzo2
// called directly. Throughput counts the bytes of input (for decompression: of output).
//
// The machine is shared, so run with --benchmark_enable_random_interleaving=true and a
// few repetitions to compare forms under the same load.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pmx/pmx.h"

namespace {

const long Sizes[] = {64, 4096, 1L << 20, 64L << 20};

// One source of mixed text and noise, so LZO has something to find, and one destination
// with room for the worst-case LZO output; both made once and reused, so a run measures
// the primitive and not page faults.
struct Buffers {
    std::vector<unsigned char> source, destination, work, packed;
    ULONG packedLength = 0;
    size_t packedFor = 0;

    Buffers() : source(64L << 20), destination((64L << 20) + (4L << 20)), work(PMX_COMPRESS_WORKSIZE)
    {
        static const char *const words[] = {"pool ", "keep ", "block ", "wall ", "tlsf ", "allocate ", "free\n"};
        std::mt19937 random(5);
        for (size_t at = 0; at < source.size();) {
            if (random() % 4 == 0) {
                source[at++] = static_cast<unsigned char>(random());
                continue;
            }
            const char *w = words[random() % 7];
            for (; *w && at < source.size(); w++)
                source[at++] = static_cast<unsigned char>(*w);
        }
        lzo_init();
    }
    // The source's first `size` bytes compressed, for the decompression runs.
    void pack(size_t size)
    {
        if (packedFor == size)
            return;
        packed.resize(size + size / 16 + 128);
        compress_pmx(source.data(), size, packed.data(), &packedLength, work.data());
        packedFor = size;
    }
};

Buffers &buffers()
{
    static Buffers made;
    return made;
}

// Registers one run per size; the run is a template argument so it is called directly.
template <typename Run>
void add(const std::string &name, Run run, bool packFirst = false)
{
    for (long size : Sizes)
        benchmark::RegisterBenchmark((name + "/" + std::to_string(size)).c_str(),
                                     [run, packFirst, size](benchmark::State &state) {
                                         Buffers &b = buffers();
                                         if (packFirst)
                                             b.pack(size);
                                         for (auto _ : state) {
                                             run(b, static_cast<ULONG>(size));
                                             benchmark::ClobberMemory();
                                         }
                                         state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
                                     });
}

template <ULONG (*Sum)(const void *, ULONG)>
void checksum(Buffers &b, ULONG size)
{
    benchmark::DoNotOptimize(Sum(b.source.data(), size));
}

template <APTR (*Copy)(APTR, const void *, ULONG)>
void copy(Buffers &b, ULONG size)
{
    benchmark::DoNotOptimize(Copy(b.destination.data(), b.source.data(), size));
}

template <APTR (*Fill)(APTR, LONG, ULONG)>
void fill(Buffers &b, ULONG size)
{
    benchmark::DoNotOptimize(Fill(b.destination.data(), 0x5A, size));
}

const unsigned char Key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

template <void (*Cipher)(const void *, void *, ULONG, const void *)>
void cipher(Buffers &b, ULONG size)
{
    Cipher(b.source.data(), b.destination.data(), size * 8, Key);
}

void register_all()
{
    add("adler32/scalar", checksum<adler32_checksum>);
    add("adler32/vector", checksum<adler32_checksum_vec>);
    add("adler32/zlib", [](Buffers &b, ULONG size) { benchmark::DoNotOptimize(adler32(0, b.source.data(), size)); });
    add("simple_checksum/scalar", checksum<simple_checksum>);
    add("simple_checksum/vector", checksum<simple_checksum_vec>);

    add("memcpy/system", copy<memcpy_system>);
    add("memcpy/vector", copy<memcpy_vec>);
    add("memcpy/glibc", [](Buffers &b, ULONG size) {
        benchmark::DoNotOptimize(memcpy(b.destination.data(), b.source.data(), size));
    });
    add("memset/scalar", fill<memset_scalar>);
    add("memset/vector", fill<memset_vec>);
    add("memset/glibc",
        [](Buffers &b, ULONG size) { benchmark::DoNotOptimize(memset(b.destination.data(), 0x5A, size)); });

    add("xtea/encipher", cipher<tea_encipher_wrp>);
    add("xtea/decipher", cipher<tea_decipher_wrp>);

    add("lzo_compress/pmx", [](Buffers &b, ULONG size) {
        ULONG length = 0;
        benchmark::DoNotOptimize(compress_pmx(b.source.data(), size, b.destination.data(), &length, b.work.data()));
    });
    add("lzo_compress/liblzo2", [](Buffers &b, ULONG size) {
        lzo_uint length = 0;
        benchmark::DoNotOptimize(lzo1x_1_compress(b.source.data(), size, b.destination.data(), &length, b.work.data()));
    });
    add(
        "lzo_decompress/pmx",
        [](Buffers &b, ULONG size) {
            ULONG length = size;
            benchmark::DoNotOptimize(
                decompress_pmx(b.packed.data(), b.packedLength, b.destination.data(), &length, nullptr));
        },
        true);
    add(
        "lzo_decompress/liblzo2_safe",
        [](Buffers &b, ULONG size) {
            lzo_uint length = size;
            benchmark::DoNotOptimize(
                lzo1x_decompress_safe(b.packed.data(), b.packedLength, b.destination.data(), &length, nullptr));
        },
        true);
    add(
        "lzo_decompress/liblzo2_unchecked",
        [](Buffers &b, ULONG size) {
            lzo_uint length = size;
            benchmark::DoNotOptimize(
                lzo1x_decompress(b.packed.data(), b.packedLength, b.destination.data(), &length, nullptr));
        },
        true);
}

} // namespace

int main(int argc, char **argv)
{
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
