/* dos: ReadArgs over an argument line, FreeArgs, and the help prompt. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <dos/rdargs.h>
#include <hostos/hostos.h>

namespace {

// Checks ReadArgs mainly through Parse, which runs one template over one line and turns the result
// array into text, so that tables of cases can be compared as strings. The later tests call
// ReadArgs directly for what Parse hides: preset entries, allocation counts, a null RDArgs and the
// prompt. The order is fixed: allocate the RDArgs, set its source, call ReadArgs, read IoErr on
// refusal, copy the values, then FreeArgs and FreeDosObject. The values live in storage that
// FreeArgs releases.
const char kFaceTemplate[] = "FILE/K/A,WEIGHT/K/N/A,STYLE/K/A,RANGE1/K/N/A,RANGE2/K/N/A,FIXED/K/N/A";

/* Parses one line; the values as text ("#n" for a number, "-" for an untouched entry)
 * or the IoErr code of a refusal. */
struct Parsed {
    bool accepted;
    // Compared only for a refused line; after success it is just whatever IoErr returned.
    LONG error;
    std::vector<std::string> values;
};

// The default flag keeps a "?" from waiting on standard input. The line is passed by pointer and
// length, so it must stay alive and unchanged during the call.
Parsed Parse(const char *argTemplate, const std::string &line, LONG flags = RDAF_NOPROMPT)
{
    struct RDArgs *args = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, nullptr));
    EXPECT_NE(args, nullptr);
    args->RDA_Source.CS_Buffer = (UBYTE *)line.data();
    args->RDA_Source.CS_Length = (LONG)line.size();
    args->RDA_Flags = flags;
    // Room for eight items, two more than the longest template here; a longer template needs a
    // larger array. The zeros let untouched entries be recognised afterwards.
    std::vector<IPTR> array(8, 0);
    std::vector<bool> isNumber;
    // Builds one flag per template item: the start and each comma open an item, and /N in either
    // case marks it as a number. "NAME,COUNT/N,MODE/K" gives false, true, false.
    for (const char *c = argTemplate; *c != '\0'; c++) {
        if (*c == ',' || c == argTemplate)
            isNumber.push_back(false);
        if (c[0] == '/' && (c[1] | 0x20) == 'n')
            isNumber.back() = true;
    }
    // A braced initialiser is evaluated from left to right, so IoErr is read after ReadArgs has
    // run. As plain function arguments the order would not be fixed.
    Parsed parsed{ReadArgs(argTemplate, array.data(), args) != nullptr, IoErr(), {}};
    if (parsed.accepted) {
        for (size_t i = 0; i < isNumber.size(); i++) {
            // A number entry points to a LONG, so a given 0 is still a non-null entry and prints
            // as "#0"; only an item that was not given shows as "-".
            if (array[i] == 0)
                parsed.values.push_back("-");
            else if (isNumber[i])
                parsed.values.push_back("#" + std::to_string(*(LONG *)array[i]));
            else
                parsed.values.push_back((const char *)array[i]);
        }
        // Comes after the values have been copied into strings, because the entries point into
        // storage released here.
        FreeArgs(args);
        EXPECT_EQ(args->RDA_DAList, 0u);
    } else {
        EXPECT_EQ(args->RDA_DAList, 0u) << "a refused line keeps nothing";
    }
    // Needed on both paths: FreeArgs leaves an RDArgs from AllocDosObject to its owner.
    FreeDosObject(DOS_RDARGS, args);
    return parsed;
}

using Values = std::vector<std::string>;

TEST(ReadArgs, AcceptedLinesAndTheirValues)
{
    // Inside quotes, *" stands for a quote and ** for a star. A line ends at its first newline, so
    // a second FAMILY after it is not read. In "MODE fast first 3" the keyword takes "fast", and
    // the remaining words fill NAME and COUNT in template order.
    struct Case {
        const char *argTemplate;
        std::string line;
        // In template order, whatever the order in the line.
        Values values;
    } cases[] = {
        {"FAMILY/K/A", "FAMILY Sans\n", {"Sans"}},
        {"FAMILY/K/A", "family=Sans", {"Sans"}},
        {"FAMILY/K/A", "  FaMiLy   \"Sans Mono\"  ", {"Sans Mono"}},
        {"FAMILY/K/A", "FAMILY=\"Sans Mono\"", {"Sans Mono"}},
        {"FAMILY/K/A", "FAMILY \"a *\"quote*\" and ** star\"", {"a \"quote\" and * star"}},
        {"FAMILY/K/A", "FAMILY \"\"", {""}},
        {"FAMILY/K/A", "FAMILY a=b", {"a=b"}},
        {"FAMILY/K/A", "FAMILY Sans\r\n", {"Sans"}},
        {"FAMILY/K/A", "FAMILY Sans\nFAMILY Serif", {"Sans"}},
        {kFaceTemplate,
         "FILE Fonts:Sans.ttf WEIGHT 400 STYLE regular RANGE1 0 RANGE2 0 FIXED 0",
         {"Fonts:Sans.ttf", "#400", "regular", "#0", "#0", "#0"}},
        {kFaceTemplate,
         "FILE=Fonts:SansBI.ttf STYLE=Italic WEIGHT=700 RANGE1=0 RANGE2=0 FIXED=0",
         {"Fonts:SansBI.ttf", "#700", "Italic", "#0", "#0", "#0"}},
        {kFaceTemplate,
         "fixed 65537 range2=-3 RANGE1 +7 style \"Bold Italic\" weight=-1 file \"a b.ttf\"",
         {"a b.ttf", "#-1", "Bold Italic", "#7", "#-3", "#65537"}},
        {kFaceTemplate,
         "FILE f WEIGHT \"12\" STYLE s RANGE1 2147483647 RANGE2 -2147483648 FIXED 0",
         {"f", "#12", "s", "#2147483647", "#-2147483648", "#0"}},
        {"NAME,COUNT/N,MODE/K", "first", {"first", "-", "-"}},
        {"NAME,COUNT/N,MODE/K", "MODE fast first 3", {"first", "#3", "fast"}},
        {"NAME,COUNT/N,MODE/K", "", {"-", "-", "-"}},
        {"NAME/K", "NAME ?", {"?"}},
    };
    for (const Case &c : cases) {
        Parsed parsed = Parse(c.argTemplate, c.line);
        ASSERT_TRUE(parsed.accepted) << c.line << " error " << parsed.error;
        EXPECT_EQ(parsed.values, c.values) << c.line;
    }
}

TEST(ReadArgs, RefusedLinesAndTheirErrors)
{
    // Each line breaks one rule. A quoted "FAMILY" is a plain word and not a keyword, and in
    // "FAMILY= Sans" the space leaves the keyword without a value. 2147483648 is one more than a
    // LONG holds, while 2147483647 is accepted in the table above. A comma with no item after it
    // makes the template bad.
    struct Case {
        const char *argTemplate;
        std::string line;
        LONG error;
    } cases[] = {
        {"FAMILY/K/A", "", ERROR_REQUIRED_ARG_MISSING},
        {"FAMILY/K/A", "\n", ERROR_REQUIRED_ARG_MISSING},
        {"FAMILY/K/A", "ALIAS Swiss", ERROR_TOO_MANY_ARGS},
        {"FAMILY/K/A", "Sans", ERROR_TOO_MANY_ARGS},
        {"FAMILY/K/A", "FAMILY Sans Mono", ERROR_TOO_MANY_ARGS},
        {"FAMILY/K/A", "FAMILY", ERROR_KEY_NEEDS_ARG},
        {"FAMILY/K/A", "FAMILY= Sans", ERROR_KEY_NEEDS_ARG},
        {"FAMILY/K/A", "FAMILY \"Sans", ERROR_UNMATCHED_QUOTES},
        {"FAMILY/K/A", "FAMILY \"Sans\nMono\"", ERROR_UNMATCHED_QUOTES},
        {"FAMILY/K/A", "FAMILY a FAMILY b", ERROR_TOO_MANY_ARGS},
        {"FAMILY/K/A", "\"FAMILY\" Sans", ERROR_TOO_MANY_ARGS},
        {kFaceTemplate, "FILE Fonts:Other.ttf WEIGHT 400", ERROR_REQUIRED_ARG_MISSING},
        {kFaceTemplate, "FILE f WEIGHT bold STYLE s RANGE1 0 RANGE2 0 FIXED 0", ERROR_BAD_NUMBER},
        {kFaceTemplate, "FILE f WEIGHT 4x STYLE s RANGE1 0 RANGE2 0 FIXED 0", ERROR_BAD_NUMBER},
        {kFaceTemplate, "FILE f WEIGHT 0x10 STYLE s RANGE1 0 RANGE2 0 FIXED 0", ERROR_BAD_NUMBER},
        {kFaceTemplate, "FILE f WEIGHT 400 STYLE s RANGE1 2147483648 RANGE2 0 FIXED 0", ERROR_BAD_NUMBER},
        {kFaceTemplate, "FILE f WEIGHT 400 STYLE s RANGE1 0 RANGE2 0 FIXED \"\"", ERROR_BAD_NUMBER},
        {kFaceTemplate, "FILE f WEIGHT \" 4\" STYLE s RANGE1 0 RANGE2 0 FIXED 0", ERROR_BAD_NUMBER},
        {kFaceTemplate, "FILE f WEIGHT \"*N4\" STYLE s RANGE1 0 RANGE2 0 FIXED 0", ERROR_BAD_NUMBER},
        {kFaceTemplate, "FILE f WEIGHT 400 STYLE s RANGE1 0 RANGE2 0 FIXED 0 extra", ERROR_TOO_MANY_ARGS},
        {"FAMILY/K/X", "FAMILY Sans", ERROR_BAD_TEMPLATE},
        {"FAMILY/K,", "FAMILY Sans", ERROR_BAD_TEMPLATE},
        {"", "x", ERROR_BAD_TEMPLATE},
    };
    for (const Case &c : cases) {
        Parsed parsed = Parse(c.argTemplate, c.line);
        EXPECT_FALSE(parsed.accepted) << c.line;
        EXPECT_EQ(parsed.error, c.error) << c.line;
    }
}

TEST(ReadArgs, EntriesNotGivenKeepWhatTheyHeld)
{
    struct RDArgs *args = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, nullptr));
    // A named string, because the RDArgs only points at its bytes and ReadArgs reads them later.
    std::string line = "COUNT 5";
    args->RDA_Source = {(UBYTE *)line.data(), (LONG)line.size(), 0};
    args->RDA_Flags = RDAF_NOPROMPT;
    // This is how a caller supplies defaults: NAME is missing from the line, so its entry must
    // come back as it was.
    IPTR array[2] = {(IPTR) "default", 0};
    ASSERT_NE(ReadArgs("NAME/K,COUNT/K/N", array, args), nullptr);
    EXPECT_STREQ((const char *)array[0], "default");
    EXPECT_EQ(*(LONG *)array[1], 5);
    // The position moves from 0 to 7, the length of "COUNT 5".
    EXPECT_EQ(args->RDA_Source.CS_CurChr, (LONG)line.size()) << "the line is used up";
    FreeArgs(args);
    FreeDosObject(DOS_RDARGS, args);
}

TEST(ReadArgs, AcceptedLinesAllocateUntilFreeArgsAndRefusalsNothing)
{
    HostMemStats before, during, after;
    HostGetMemStats(&before);
    struct RDArgs *args = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, nullptr));
    std::string good = "FAMILY Sans", bad = "FAMILY";
    IPTR array[1] = {};
    args->RDA_Source = {(UBYTE *)bad.data(), (LONG)bad.size(), 0};
    EXPECT_EQ(ReadArgs("FAMILY/K/A", array, args), nullptr);
    // Sets the whole source again for the second line, including the position, which reading moves
    // forward. The RDArgs itself can be used again after a refusal.
    args->RDA_Source = {(UBYTE *)good.data(), (LONG)good.size(), 0};
    EXPECT_EQ(ReadArgs("FAMILY/K/A", array, args), args);
    HostGetMemStats(&during);
    // The refused line came first, so anything it had kept would make this more than 2.
    EXPECT_EQ(during.blocksLive, before.blocksLive + 2) << "the RDArgs and the line's storage";
    FreeArgs(args);
    FreeDosObject(DOS_RDARGS, args);
    HostGetMemStats(&after);
    EXPECT_EQ(after.blocksLive, before.blocksLive);

    // With 1, AllocDosObject passes and the next allocation, inside ReadArgs, is refused.
    HostFailAllocationAfter(1); /* the RDArgs, then no storage for the line */
    args = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, nullptr));
    args->RDA_Source = {(UBYTE *)good.data(), (LONG)good.size(), 0};
    EXPECT_EQ(ReadArgs("FAMILY/K/A", array, args), nullptr);
    HostFailAllocationAfter(-1);
    EXPECT_EQ(IoErr(), ERROR_NO_FREE_STORE);
    // No FreeArgs is needed: a refused call leaves no storage behind.
    FreeDosObject(DOS_RDARGS, args);
}

TEST(ReadArgs, WithoutAnRDArgsTheLineIsEmptyAndFreeArgsFreesWhatReadArgsMade)
{
    HostMemStats before, after;
    HostGetMemStats(&before);
    IPTR array[1] = {};
    // With a null RDArgs, ReadArgs makes one and returns it. FreeArgs alone releases it, without
    // FreeDosObject.
    struct RDArgs *made = ReadArgs("NAME/K", array, nullptr);
    ASSERT_NE(made, nullptr);
    FreeArgs(made);
    // The caller gets null and has nothing to free, so ReadArgs must release the RDArgs it made;
    // the final block count checks this.
    EXPECT_EQ(ReadArgs("NAME/K/A", array, nullptr), nullptr);
    EXPECT_EQ(IoErr(), ERROR_REQUIRED_ARG_MISSING);
    HostGetMemStats(&after);
    EXPECT_EQ(after.blocksLive, before.blocksLive);
}

/* A lone "?" without RDAF_NOPROMPT: the template goes to Output() and the line is read
 * from Input(). Both are pipes of this test. */
TEST(ReadArgs, AQuestionMarkPromptsUnlessNoPrompt)
{
    // In each pair, index 0 is the reading end and index 1 the writing end.
    int toInput[2], fromOutput[2];
    ASSERT_EQ(pipe(toInput), 0);
    ASSERT_EQ(pipe(fromOutput), 0);
    const char answer[] = "FAMILY \"From Input\"\n";
    // Written before anyone reads, which works because these few bytes fit in the pipe's buffer.
    // The - 1 leaves out the terminating zero.
    ASSERT_EQ(write(toInput[1], answer, sizeof answer - 1), (ssize_t)(sizeof answer - 1));
    // Without a writer, a read past the answer meets end of file and does not block.
    close(toInput[1]);
    // Keeps the real standard input and output, to be put back once both lines are parsed.
    int savedIn = dup(0), savedOut = dup(1);
    dup2(toInput[0], 0);
    dup2(fromOutput[1], 1);
    Parsed prompted = Parse("FAMILY/K/A", "?", 0);
    // Runs while the pipes are still in place, so a prompt printed in spite of RDAF_NOPROMPT would
    // show up in the captured text.
    Parsed plain = Parse("FAMILY/K/A", "?");
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    // Descriptor 1 has been restored, so this closes the last writing end; if nothing was printed,
    // the read below returns 0 and does not hang.
    close(fromOutput[1]);
    char shown[64] = {};
    // One byte less than the zeroed buffer, so the text stays terminated for the comparison.
    ASSERT_GT(read(fromOutput[0], shown, sizeof shown - 1), 0);
    EXPECT_STREQ(shown, "FAMILY/K/A: ");
    ASSERT_TRUE(prompted.accepted);
    EXPECT_EQ(prompted.values, Values{"From Input"});
    EXPECT_FALSE(plain.accepted) << "with RDAF_NOPROMPT a ? is a word no item takes";
    EXPECT_EQ(plain.error, ERROR_TOO_MANY_ARGS);
    // The two writing ends are closed already; these four are what remains.
    for (int fd : {toInput[0], fromOutput[0], savedIn, savedOut})
        close(fd);
}

} // namespace
