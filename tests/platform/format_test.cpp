/* The raw formatter: conversions, destinations and the debug channel. */
#include <gtest/gtest.h>

#include <string>

#include <hostos/hostos.h>

#include "debug_capture.h"

namespace {

// Checks the raw formatter's conversions and its string, count, callback and serial destinations.
// Format passes its arguments on as a va_list and returns the text as a std::string; no buffer
// length is passed, so a result must fit 255 characters and the NUL. The serial tests read their
// output back through a DebugCapture, which has to exist before the call it is to see.
std::string Format(const char *format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    VNewRawDoFmt(format, RAWFMTFUNC_STRING, buffer, args);
    va_end(args);
    return buffer;
}

TEST(Format, Conversions)
{
    int anchor = 0;
    char pointerText[32];
    // The address changes from run to run, so the expected text is made here with the C library.
    snprintf(pointerText, sizeof pointerText, "%lx", (unsigned long)(IPTR)&anchor);

    // Some rows fix edge cases: zero padding goes after the sign, so -12 in width 5 is "-0012"; a
    // null string prints "(null)"; an unknown conversion and a lone % at the end come out as
    // written.
    struct Case {
        std::string got;
        std::string expected;
    } cases[] = {
        {Format("plain"), "plain"},
        {Format("%s|%5s|%-5s|%.2s", "ab", "ab", "ab", "abc"), "ab|   ab|ab   |ab"},
        {Format("%c%c", 'o', 'k'), "ok"},
        {Format("%d %ld %d", 42, -7, (LONG)0x80000000), "42 -7 -2147483648"},
        {Format("%u %lu", 3000000000u, 0xFFFFFFFFu), "3000000000 4294967295"},
        {Format("%x %lx %08lx %08lx", 0xBEEFu, 0x2A0006u, 0x2A0006u, 0xDEADBEEFu),
         "beef 2a0006 002a0006 deadbeef"},
        {Format("%5d|%-5d|%05d|%05d", 12, 12, 12, -12), "   12|12   |00012|-0012"},
        {Format("0x%p", (void *)&anchor), std::string("0x") + pointerText},
        {Format("%p", (void *)nullptr), "0"},
        {Format("100%%"), "100%"},
        {Format("%s", (const char *)nullptr), "(null)"},
        {Format("%q %"), "%q %"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(Format, LongAndPlainFormsReadThirtyTwoBitsEach)
{
    /* %ld and %lu take one 32-bit value each, like %d: the following argument must
     * not be swallowed. */
    EXPECT_EQ(Format("%ld/%lu/%lx/%s", (LONG)-1, (ULONG)2, (ULONG)0xA, "end"), "-1/2/a/end");
}

TEST(Format, CountAndCallbackDestinationsSeeEveryCharacterAndTheEnd)
{
    ULONG count = 0;
    NewRawDoFmt("%s-%d", RAWFMTFUNC_COUNT, &count, "abc", 12);
    EXPECT_EQ(count, 7u) << "six characters and the terminating NUL";

    std::string collected;
    // The terminating NUL also reaches the callback and is stored as "$" to make it visible.
    auto put = [](char c, APTR data) { static_cast<std::string *>(data)->push_back(c ? c : '$'); };
    // The plus turns the lambda, which captures nothing, into a plain function pointer that can be
    // cast.
    APTR result = NewRawDoFmt("x%ldy", reinterpret_cast<APTR>(+put), &collected, 5);
    EXPECT_EQ(collected, "x5y$");
    EXPECT_EQ(result, &collected);
}

TEST(Format, SerialDeliversEachCallAsOnePiece)
{
    DebugCapture capture;
    NewRawDoFmt("%s: ", RAWFMTFUNC_SERIAL, nullptr, "[CC] tag");
    NewRawDoFmt("Entering %s/%s(0x%p);\n", RAWFMTFUNC_SERIAL, nullptr, "library", "LIB_Open", (void *)0x1234);
    std::vector<std::string> pieces = capture.Pieces();
    // Two calls give two pieces, however many characters and arguments each one has.
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "[CC] tag: ");
    EXPECT_EQ(pieces[1], "Entering library/LIB_Open(0x1234);\n");
}

TEST(Format, SinkCanBeRemovedAgain)
{
    {
        DebugCapture capture;
        NewRawDoFmt("seen", RAWFMTFUNC_SERIAL, nullptr);
        EXPECT_EQ(capture.Text(), "seen");
    }
    // The first capture ended with its block. A new one starts empty and does not inherit "seen".
    DebugCapture later;
    EXPECT_TRUE(later.Pieces().empty());
}

} // namespace
