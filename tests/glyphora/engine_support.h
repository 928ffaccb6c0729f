/* Test fixtures of the engine: a global pool, a scratch ENV: folder for database and
 * codepage files written by the test, and an engine context set up over them. Fonts:
 * stays the fixture's folder of DejaVu faces beside the test program. */
#ifndef TESTS_GLYPHORA_ENGINE_SUPPORT_H
#define TESTS_GLYPHORA_ENGINE_SUPPORT_H

#include <stdlib.h>

#include <fstream>
#include <string>

#include "engine.h"
#include "pool_support.h"

class EngineTest : public GlobalPoolTest {
  protected:
    void SetUp() override
    {
        GlobalPoolTest::SetUp();
        char pattern[] = "/tmp/glyphora-env-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        envDir = pattern;
        HostSetAssign("ENV", envDir.c_str());
    }
    void TearDown() override
    {
        delete engine;
        engine = nullptr;
        HostSetAssign("ENV", nullptr);
        std::string command = "rm -rf '" + envDir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        GlobalPoolTest::TearDown();
    }

    void WriteEnvFile(const std::string &name, const std::string &contents)
    {
        std::ofstream(envDir + "/" + name, std::ios::binary) << contents;
    }
    /* An engine set up over this database text (no codepage file unless written). */
    void SetUpEngine(const std::string &databaseText)
    {
        WriteEnvFile("glyphora2.database", databaseText);
        engine = new EngineContext;
        ASSERT_NE(engine, nullptr);
        ASSERT_TRUE(EngineSetup(engine));
    }
    /* The host path of a name inside the fixture's Fonts: folder. */
    static std::string FontsPath(const std::string &name) { return std::string(HostGetAssign("Fonts")) + "/" + name; }

    std::string envDir;
    EngineContext *engine = nullptr;
};

#endif
