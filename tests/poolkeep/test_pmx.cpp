// The primitive container: the variant each slot holds before and after a set-up, the
// exec-version rule for asking about the vector unit, the set-up messages, and the
// dispatchers, which pass arguments and results through unchanged.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <exec/exec.h>
#include <hostos/hostos.h>

#include "pmx/pmx.h"
#include "test_alloc_support.h"

using alloctest::DebugCapture;
using alloctest::hex;

namespace {

template <typename F>
const void *address(F function)
{
    return reinterpret_cast<const void *>(function);
}

// All four slots must match together, so a container caught halfway through a rewrite fails both
// this check and its vector counterpart.
bool slots_hold_scalar_forms()
{
    return PmxContainer.complexChecksum == adler32_checksum && PmxContainer.simpleChecksum == simple_checksum &&
           PmxContainer.copy == memcpy_system && PmxContainer.fill == memset_scalar;
}

bool slots_hold_vector_forms()
{
    return PmxContainer.complexChecksum == adler32_checksum_vec && PmxContainer.simpleChecksum == simple_checksum_vec &&
           PmxContainer.copy == memcpy_vec && PmxContainer.fill == memset_vec;
}

// Puts exec's version and the vector unit's answer back after each test.
class PmxContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        version_ = SysBase->LibNode.lib_Version;
        revision_ = SysBase->LibNode.lib_Revision;
    }
    // A mask of 0 gives capability 0 whatever exec version and vector unit are in force, so the
    // closing set-up returns the container to the scalar forms that the first test expects, even
    // when several tests share a process.
    void TearDown() override
    {
        HostSetExecVersion(version_, revision_);
        HostSetVectorUnit(-1);
        LIB_SetupPMX("test", 0);
    }
    UWORD version_ = 0, revision_ = 0;
};

// ctest runs each test in a process of its own, where nothing has set the container up.
TEST_F(PmxContainerTest, SlotsHoldScalarFormsAndCapabilityIsZeroBeforeAnySetUp)
{
    // SetUp saves two numbers and runs no set-up, so what is read here is the container's initial
    // state.
    EXPECT_EQ(LIB_QueryPMX(), 0u);
    EXPECT_TRUE(slots_hold_scalar_forms());
}

// Capability 1 needs three things at once: bit 0 in the mask, exec 50.61 or newer, and a vector
// unit that answers 1. The version is compared before the revision: 51.0 passes although 0 is
// below 61, and 49.99 fails although 99 is above it.
TEST_F(PmxContainerTest, CapabilityFollowsMaskExecVersionAndVectorUnit)
{
    struct Case {
        ULONG mask;
        UWORD version, revision;
        LONG vectorUnit;
        ULONG capability;
    } cases[] = {
        {0xFFFFFFFF, 51, 0, 1, 1},  {0xFFFFFFFF, 50, 61, 1, 1}, {1, 50, 61, 1, 1},
        {0xFFFFFFFF, 50, 60, 1, 0}, {0xFFFFFFFF, 49, 99, 1, 0}, {0xFFFFFFFF, 51, 0, 0, 0},
        {1, 50, 61, 0, 0},          {0, 51, 0, 1, 0},           {0xFFFFFFFE, 51, 0, 1, 0},
    };
    // The cases run on one container without a reset, so the step from the third row to the fourth
    // also checks that a set-up takes the vector forms out again.
    for (const Case &c : cases) {
        HostSetExecVersion(c.version, c.revision);
        HostSetVectorUnit(c.vectorUnit);
        EXPECT_EQ(LIB_SetupPMX("test", c.mask), c.capability)
            << std::hex << "mask " << c.mask << std::dec << " exec " << c.version << "." << c.revision
            << " vector unit " << c.vectorUnit;
        EXPECT_EQ(LIB_QueryPMX(), c.capability);
        EXPECT_TRUE(c.capability ? slots_hold_vector_forms() : slots_hold_scalar_forms());
    }
}

// The expected text is built from the addresses in this process and compared as a whole list, so
// an extra, missing or reordered line fails.
TEST_F(PmxContainerTest, SetUpPrintsTheCapabilityFoundTheMaskAndEveryVariant)
{
    HostSetExecVersion(51, 0);
    HostSetVectorUnit(1);
    DebugCapture capture(DEBUG_SETUP);
    LIB_SetupPMX("LibraryTemplate.o", 0xFFFFFFFF);
    const std::string tag = "[SS] libpmx.a: ";
    // The second address carries its 0x inside the pair; the 0x of the first is added where the
    // pair is used.
    const std::string lzo = hex(address(lzo1x_1_compress)) + "/0x" + hex(address(lzo1x_decompress_safe));
    const std::string tea = hex(address(tea_encipher_wrp)) + "/0x" + hex(address(tea_decipher_wrp));
    const std::vector<std::string> expected = {
        tag + "# Setup PMX container for 'LibraryTemplate.o' [Capabilities: 0x1 Mask: 0xffffffff]\n",
        tag + "# - checksum:\n",
        "\t- simple: 0x" + hex(address(simple_checksum)) + " [AV: 0x" + hex(address(simple_checksum_vec)) + "]\n",
        "\t- adler32: 0x" + hex(address(adler32_checksum)) + " [AV: 0x" + hex(address(adler32_checksum_vec)) + "]\n",
        tag + "# * checksum current: simple: 0x" + hex(address(simple_checksum_vec)) + " complex: 0x" +
            hex(address(adler32_checksum_vec)) + "\n",
        tag + "# - memcpy:\n",
        "\t- System: 0x" + hex(address(memcpy_system)) + "\n",
        "\t- AltiVec: 0x" + hex(address(memcpy_vec)) + "\n",
        tag + "# * memcpy Current: 0x" + hex(address(memcpy_vec)) + "\n",
        tag + "# - memset:\n",
        "\t- Scalar: 0x" + hex(address(memset_scalar)) + "\n",
        "\t- AltiVec: 0x" + hex(address(memset_vec)) + "\n",
        tag + "# * memset Current: 0x" + hex(address(memset_vec)) + "\n",
        tag + "# - compress:\n",
        "\t- LZO: 0x" + lzo + "\n",
        tag + "# * compress Current: 0x" + lzo + "\n",
        tag + "# - TEA:\n",
        "\t- Scalar: 0x" + tea + "\n",
        tag + "# * TEA Current: 0x" + tea + "\n",
    };
    EXPECT_EQ(capture.lines(), expected);
}

TEST_F(PmxContainerTest, SetUpWithoutSetupLevelPrintsNothingAndStillRewritesTheSlots)
{
    HostSetExecVersion(51, 0);
    HostSetVectorUnit(1);
    // With the other level bits all on, a set-up message issued under a wrong level would show up
    // too.
    DebugCapture capture(0xFFFFFFFF & ~DEBUG_SETUP);
    EXPECT_EQ(LIB_SetupPMX("test", 1), 1u);
    EXPECT_TRUE(slots_hold_vector_forms());
    EXPECT_EQ(LIB_SetupPMX("test", 0), 0u);
    EXPECT_TRUE(slots_hold_scalar_forms());
    EXPECT_EQ(capture.text(), "");
}

// The capability word is written and announced before task switching is disabled; the
// slots and the per-primitive messages wait for it.
TEST_F(PmxContainerTest, SlotsAreRewrittenWithTaskSwitchingDisabled)
{
    HostSetExecVersion(51, 0);
    HostSetVectorUnit(1);
    DebugCapture capture(DEBUG_SETUP);
    std::atomic<bool> holding{false}, release{false};
    std::thread holder([&] {
        Forbid();
        holding = true;
        while (!release)
            std::this_thread::yield();
        Permit();
    });
    // The setter may start only once Forbid is held; otherwise it could finish the rewrite before
    // the checks below.
    while (!holding)
        std::this_thread::yield();
    std::thread setter([] { LIB_SetupPMX("test", 1); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!capture.contains("# Setup PMX container") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(LIB_QueryPMX(), 1u);
    // The pause gives a setter that ignores Forbid time to show itself. A slow setter cannot cause
    // a false failure, because the next two checks expect no change.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(capture.contains("# - checksum"));
    EXPECT_TRUE(slots_hold_scalar_forms());
    // The holder leaves its loop on this flag alone, so it must be set before the joins. The
    // checks above do not return early, which would destroy joinable threads and end the process.
    release = true;
    holder.join();
    setter.join();
    EXPECT_TRUE(capture.contains("# * TEA Current"));
    EXPECT_TRUE(slots_hold_vector_forms());
}

TEST_F(PmxContainerTest, DispatchersPassArgumentsAndResultsThroughInEitherState)
{
    HostSetExecVersion(51, 0);
    HostSetVectorUnit(1);
    std::vector<unsigned char> data(1000);
    // The step of 7 repeats only after 256 bytes, so a copy shifted by a few bytes does not
    // compare equal.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    const unsigned char key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    // Both passes are compared with the direct scalar call, so under mask 1 the vector forms must
    // give identical results.
    for (ULONG mask : {0u, 1u}) {
        LIB_SetupPMX("test", mask);
        // Odd offsets give unaligned starts, and both lengths run to the buffer's last byte: 1 +
        // 999 and 3 + 997 are 1000.
        EXPECT_EQ(checksum_pmx(data.data() + 1, 999), adler32_checksum(data.data() + 1, 999)) << mask;
        EXPECT_EQ(simple_checksum_pmx(data.data() + 3, 997), simple_checksum(data.data() + 3, 997)) << mask;

        std::vector<unsigned char> copy(1000, 0);
        EXPECT_EQ(memcpy_pmx(copy.data() + 5, data.data() + 2, 990), copy.data() + 5);
        EXPECT_EQ(0, memcmp(copy.data() + 5, data.data() + 2, 990));
        // Just the low byte of the value is stored: 0x1234 writes 0x34 to bytes 1 to 500. Byte 501
        // must still come from the copy, which took it from data[501 - 5 + 2], that is data[498].
        EXPECT_EQ(memset_pmx(copy.data() + 1, 0x1234, 500), copy.data() + 1);
        EXPECT_EQ(copy[1], 0x34);
        EXPECT_EQ(copy[500], 0x34);
        EXPECT_EQ(copy[501], data[498]);

        std::vector<unsigned char> viaDispatcher(64), direct(64), back(64);
        // The length is in bits: 512 bits are the 64 bytes that each buffer holds.
        encrypt_pmx(data.data(), viaDispatcher.data(), 512, key);
        tea_encipher_wrp(data.data(), direct.data(), 512, key);
        EXPECT_EQ(viaDispatcher, direct);
        decrypt_pmx(viaDispatcher.data(), back.data(), 512, key);
        EXPECT_EQ(0, memcmp(back.data(), data.data(), 64));
    }
    // The last pass used mask 1, and the cipher pair still holds the same wrappers as under mask
    // 0.
    EXPECT_EQ(PmxCipherPair[0], tea_encipher_wrp);
    EXPECT_EQ(PmxCipherPair[1], tea_decipher_wrp);
}

} // namespace
