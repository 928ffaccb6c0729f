/* What the environment chooses at start-up: refused libraries and the debug sink. Runs
 * only in the test entry that sets the variables (see CMakeLists.txt). */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <hostos/hostos.h>

namespace {

TEST(StartUp, VariablesRefuseLibrariesAndChooseTheDebugFile)
{
    const char *debugFile = getenv("HOSTOS_DEBUG");
    if (getenv("HOSTOS_REFUSE") == nullptr || debugFile == nullptr || *debugFile == '\0')
        GTEST_SKIP() << "runs in the platform_startup_variables entry";

    EXPECT_EQ(OpenLibrary("locale.library", 0), nullptr);
    EXPECT_EQ(OpenLibrary("testauto.library", 0), nullptr) << "names compare without case";
    struct Library *dos = OpenLibrary("dos.library", 0);
    EXPECT_NE(dos, nullptr) << "only the listed names are refused";
    CloseLibrary(dos);
    HostRefuseLibrary("locale.library", FALSE);
    struct Library *locale = OpenLibrary("locale.library", 0);
    EXPECT_NE(locale, nullptr);
    CloseLibrary(locale);

    std::ofstream(debugFile, std::ios::trunc).close();
    NewRawDoFmt("to the file %ld\n", RAWFMTFUNC_SERIAL, nullptr, 7);
    std::stringstream contents;
    contents << std::ifstream(debugFile).rdbuf();
    EXPECT_EQ(contents.str(), "to the file 7\n");
}

} // namespace
