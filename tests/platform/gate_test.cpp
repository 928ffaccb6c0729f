/* The emulation gate: register blocks per thread, calls of the register convention,
 * EmulLibEntry records and hooks. */
#include <gtest/gtest.h>

#include <thread>

#include <hostos/hostos.h>
#include <utility/utility.h>

namespace {

// Checks that a call through the gate carries its arguments in the thread's register block,
// returns the result in d0 and puts the other registers back. SumD0D1 and the two hook functions
// are the callees; the tests reach them directly, through an EmulLibEntry or through CallHookPkt.
IPTR SumD0D1(void)
{
    IPTR sum = REG_D0 + REG_D1;
    REG_D1 = 0xDEAD; /* a callee may scribble on the block: the gate restores it */
    REG_A6 = 0;
    return sum;
}

// Each register has its own weight in the sum, so swapped arguments would show: 100 + 3 * 10 + 4 =
// 134.
IPTR HookInRegisters(void)
{
    auto *hook = reinterpret_cast<struct Hook *>(REG_A0);
    return (IPTR)hook->h_Data + REG_A2 * 10 + REG_A1;
}

IPTR NativeHook(struct Hook *hook, APTR object, APTR message)
{
    return (IPTR)hook->h_Data + (IPTR)object * 10 + (IPTR)message;
}

TEST(Gate, CallsSaveAndRestoreTheBlockExceptTheResult)
{
    struct EmulRegisters *regs = EmulGetRegisters();
    regs->d[0] = 40;
    regs->d[1] = 2;
    regs->a[6] = 0x1234;
    EXPECT_EQ(EmulCall68k((APTR)SumD0D1), 42u);
    EXPECT_EQ(regs->d[0], 42u) << "d0 holds the result";
    EXPECT_EQ(regs->d[1], 2u);
    EXPECT_EQ(regs->a[6], 0x1234u);

    const struct EmulLibEntry entry = {TRAP_LIB, 0, SumD0D1};
    // Both inputs are set again because the first call left its result, 42, in d0.
    regs->d[0] = 1;
    regs->d[1] = 2;
    EXPECT_EQ(EmulCall68k((APTR)&entry), 3u) << "an EmulLibEntry leads to its native function";
}

TEST(Gate, EveryThreadHasItsOwnBlock)
{
    EmulGetRegisters()->d[3] = 7;
    // Starting at 1 makes the expected 0 proof that the thread really read its new block.
    IPTR seen = 1;
    struct EmulRegisters *other = nullptr;
    std::thread([&] {
        other = EmulGetRegisters();
        seen = other->d[3];
    }).join();
    // The other thread has ended, so its block is compared by address only and not read.
    EXPECT_NE(other, EmulGetRegisters());
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(EmulGetRegisters()->d[3], 7u);
}

TEST(Gate, CallHookPktReachesNativeAndRegisterHooks)
{
    const struct EmulLibEntry entry = {TRAP_LIB, 0, HookInRegisters};
    struct Hook registerHook = {};
    registerHook.h_Entry = (APTR)&entry;
    registerHook.h_Data = (APTR)100;
    struct Hook nativeHook = {};
    nativeHook.h_Entry = (APTR)NativeHook;
    nativeHook.h_Data = (APTR)200;
    EXPECT_EQ(CallHookPkt(&registerHook, (APTR)3, (APTR)4), 134u) << "a0 hook, a2 object, a1 message";
    EXPECT_EQ(CallHookPkt(&nativeHook, (APTR)3, (APTR)4), 234u);
}

} // namespace
