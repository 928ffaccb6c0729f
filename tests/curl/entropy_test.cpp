/* The entropy source on its own, against the static OpenSSL that curl.library links:
 * the batches RAND_poll hands to RAND_add, the fallback's kernel bytes, and OpenSSL
 * generators that seed from it (each case in a library context of its own, so each
 * seeds afresh). */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <hostos/hostos.h>

#include "../../curl/entropy.h"

namespace {

// Exercises the entropy source at two levels. The first tests swap its hooks for recorders and
// inspect the batches handed over, with the entropy credited to each; the later ones install it as
// the seed source of a private OpenSSL library context and watch when generators draw from it. The
// recorders write into globals that the fixture clears before each test, and the fixture puts the
// hooks and random.library back afterwards.
struct Batch {
    std::vector<unsigned char> bytes;
    double entropy;
};

// Globals, because the hooks are plain function pointers with no argument through which a test
// object could be passed.
std::vector<Batch> batches;
std::vector<std::vector<unsigned char>> kernelDraws;
bool kernelFails = false;

// Copies the bytes at once: the source clears its buffer before it returns, so a stored pointer
// would later show only zeros.
void RecordBatch(const void *buffer, int length, double entropy)
{
    auto *bytes = static_cast<const unsigned char *>(buffer);
    batches.push_back({std::vector<unsigned char>(bytes, bytes + length), entropy});
}

// Stands in for the kernel with bytes a test can predict and keeps each draw for comparison. A
// refused draw leaves the buffer alone and is not recorded.
bool FakeKernelRandom(void *buffer, size_t length)
{
    if (kernelFails)
        return false;
    auto *bytes = static_cast<unsigned char *>(buffer);
    // The number of earlier draws enters the pattern, so draws differ: byte 0 is 0xA5 in the first
    // and 0xA5 ^ 0x10 = 0xB5 in the second.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = (unsigned char)(0xA5 ^ (kernelDraws.size() * 16 + i));
    // Must follow the loop, which uses the number of recorded draws as its index.
    kernelDraws.emplace_back(bytes, bytes + length);
    return true;
}

// Reads the word at bytes index * 4 onwards, so index 4 means bytes 16 to 19. memcpy avoids
// reading a byte array through a ULONG pointer.
ULONG Word(const Batch &batch, int index)
{
    ULONG word;
    memcpy(&word, &batch.bytes[index * 4], sizeof word);
    return word;
}

class Entropy : public ::testing::Test {
  protected:
    void SetUp() override
    {
        saved_ = shell::entropy_hooks;
        batches.clear();
        kernelDraws.clear();
        kernelFails = false;
    }
    void TearDown() override
    {
        shell::entropy_hooks = saved_;
        HostRefuseLibrary("random.library", FALSE);
    }
    /* Watches the batches; the kernel's bytes stay real unless a test fakes them. */
    void Record() { shell::entropy_hooks.add = RecordBatch; }
    void FakeKernel() { shell::entropy_hooks.kernel_random = FakeKernelRandom; }

    shell::EntropyHooks saved_;
};

TEST_F(Entropy, RandomLibraryGivesOneBatchOf32BytesCredited32AfterEightCalls)
{
    Record();
    ULONG buffer[shell::kEntropyWords];
    // A non-zero fill, so that zeros found afterwards can only come from the source clearing the
    // buffer.
    memset(buffer, 0x55, sizeof buffer);
    UQUAD calls = HostRandomCallCount();
    EXPECT_EQ(shell::poll_entropy(buffer), 1);
    // Eight calls of four bytes each make the 32 bytes of the batch.
    EXPECT_EQ(HostRandomCallCount() - calls, 8u);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].bytes.size(), 32u);
    EXPECT_EQ(batches[0].entropy, 32.0);
    EXPECT_EQ(std::vector<unsigned char>(32, 0), std::vector<unsigned char>((unsigned char *)buffer, (unsigned char *)buffer + 32))
        << "the buffer is cleared before the return";
    // Polls again through the public entry, which adds a second batch; equal batches would mean
    // that the same values were handed over twice.
    EXPECT_EQ(shell::RAND_poll(), 1);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_NE(batches[0].bytes, batches[1].bytes);
}

TEST_F(Entropy, WithoutRandomLibraryTwoFallbackBatchesAreCredited16EachAndCarryKernelBytes)
{
    Record();
    FakeKernel();
    HostRefuseLibrary("random.library", TRUE);
    ULONG buffer[shell::kEntropyWords];
    memset(buffer, 0x55, sizeof buffer);
    UQUAD calls = HostRandomCallCount();
    EXPECT_EQ(shell::poll_entropy(buffer), 1);
    EXPECT_EQ(HostRandomCallCount(), calls);
    ASSERT_EQ(batches.size(), 2u);
    ASSERT_EQ(kernelDraws.size(), 2u);
    for (const Batch &batch : batches) {
        EXPECT_EQ(batch.bytes.size(), 32u);
        EXPECT_EQ(batch.entropy, 16.0);
    }
    /* First batch: the time base and task figures in words 0-3, the kernel's bytes in the
     * words the figures leave unset. */
    EXPECT_EQ(std::vector<unsigned char>(batches[0].bytes.begin() + 16, batches[0].bytes.end()), kernelDraws[0]);
    // Either word may be zero by itself, so only the two together are required to be non-zero.
    EXPECT_NE(Word(batches[0], 0) | Word(batches[0], 1), 0u);
    /* Second batch: the kernel's bytes over the memory figures and exec's counters. */
    ULONG kernel[4];
    memcpy(kernel, kernelDraws[1].data(), sizeof kernel);
    // The source XORs the kernel's bytes into the figures, so a second XOR with the recorded draw
    // gives the figures back. Their values change from run to run; only relations that must hold
    // between them are checked.
    ULONG anyFree = Word(batches[1], 4) ^ kernel[0], largest = Word(batches[1], 5) ^ kernel[1];
    ULONG idle = Word(batches[1], 6) ^ kernel[2], dispatches = Word(batches[1], 7) ^ kernel[3];
    EXPECT_GE(anyFree, largest);
    EXPECT_GT(largest, 0u);
    EXPECT_LE(idle, dispatches);
    EXPECT_EQ(std::vector<unsigned char>(32, 0), std::vector<unsigned char>((unsigned char *)buffer, (unsigned char *)buffer + 32));
}

TEST_F(Entropy, FallbackWithoutKernelBytesCreditsNothing)
{
    Record();
    FakeKernel();
    kernelFails = true;
    HostRefuseLibrary("random.library", TRUE);
    shell::RAND_poll();
    // Both batches are still handed over; only the credit drops to zero, so OpenSSL does not count
    // them as entropy.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].entropy, 0.0);
    EXPECT_EQ(batches[1].entropy, 0.0);
}

TEST_F(Entropy, FallbackBatchesDifferBetweenPollsWhereTheKernelBytesLie)
{
    Record();
    // Each poll adds two batches, so 0 and 1 belong to the first and 2 and 3 to the second, and
    // batch n is compared with n + 2. The kernel hook stays real here.
    HostRefuseLibrary("random.library", TRUE);
    shell::RAND_poll();
    shell::RAND_poll();
    ASSERT_EQ(batches.size(), 4u);
    for (int batch = 0; batch < 2; ++batch)
        EXPECT_NE(std::vector<unsigned char>(batches[batch].bytes.begin() + 16, batches[batch].bytes.end()),
                  std::vector<unsigned char>(batches[batch + 2].bytes.begin() + 16, batches[batch + 2].bytes.end()));
}

/* A library context with the shell's seed source, freed at the end of the scope. */
class SeededContext {
  public:
    SeededContext() : context_(OSSL_LIB_CTX_new()), source_(shell::install_entropy_source(context_)) {}
    ~SeededContext()
    {
        // The provider belongs to the context, so it has to be unloaded before the context is
        // freed.
        OSSL_PROVIDER_unload(source_);
        OSSL_LIB_CTX_free(context_);
    }
    OSSL_LIB_CTX *get() const { return context_; }
    bool installed() const { return source_ != nullptr; }

  private:
    // Declared before source_ because members are initialised in this order and the installation
    // needs the finished context.
    OSSL_LIB_CTX *context_;
    OSSL_PROVIDER *source_;
};

TEST_F(Entropy, GeneratorSeedsOnceFromRandomLibraryAndServesPublicAndPrivateBytes)
{
    SeededContext context;
    ASSERT_TRUE(context.installed());
    UQUAD calls = HostRandomCallCount();
    unsigned char first[64], second[64];
    ASSERT_EQ(RAND_bytes_ex(context.get(), first, sizeof first, 0), 1);
    EXPECT_EQ(HostRandomCallCount() - calls, 8u) << "the first request seeds the generator";
    // The private generator is separate from the public one, yet both take their seed from the
    // context's primary generator. Its first use and the many requests after it therefore leave
    // the count at 8.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(RAND_priv_bytes_ex(context.get(), second, sizeof second, 0), 1);
    ASSERT_EQ(RAND_bytes_ex(context.get(), second, sizeof second, 0), 1);
    EXPECT_NE(memcmp(first, second, sizeof first), 0);
    EXPECT_EQ(HostRandomCallCount() - calls, 8u) << "the seed is drawn once";
    /* A key pair takes its secret from the private generator. */
    EVP_PKEY *key = EVP_PKEY_Q_keygen(context.get(), nullptr, "EC", "P-256");
    EXPECT_NE(key, nullptr);
    EVP_PKEY_free(key);
    EXPECT_EQ(HostRandomCallCount() - calls, 8u);
}

TEST_F(Entropy, GeneratorSeedsFromTheFallbackWhenRandomLibraryIsMissing)
{
    HostRefuseLibrary("random.library", TRUE);
    FakeKernel();
    SeededContext context;
    ASSERT_TRUE(context.installed());
    unsigned char bytes[32];
    UQUAD calls = HostRandomCallCount();
    EXPECT_EQ(RAND_bytes_ex(context.get(), bytes, sizeof bytes, 0), 1);
    EXPECT_EQ(HostRandomCallCount(), calls);
    EXPECT_EQ(kernelDraws.size(), 2u) << "one seeding, two fallback batches";
}

TEST_F(Entropy, GeneratorRefusesToStartOnGuessableFiguresAlone)
{
    HostRefuseLibrary("random.library", TRUE);
    FakeKernel();
    kernelFails = true;
    SeededContext context;
    ASSERT_TRUE(context.installed());
    unsigned char bytes[32];
    // Compared with 1 because OpenSSL may report failure as 0 or as a negative value.
    EXPECT_NE(RAND_bytes_ex(context.get(), bytes, sizeof bytes, 0), 1);
    /* Once the kernel gives bytes again, the next request seeds. */
    kernelFails = false;
    EXPECT_EQ(RAND_bytes_ex(context.get(), bytes, sizeof bytes, 0), 1);
}

} // namespace
