/* Several tasks on the same faces at once: matching, obtaining sized faces and the face
 * calls. The database semaphore keeps every FreeType call to one task at a time, which
 * the ThreadSanitizer build checks; each task also sees the same answers as a lone one. */
#include <string.h>

#include <atomic>
#include <vector>

#include <libraries/glyphora2.h>

#include "engine_support.h"
#include "faces.h"
#include "font.h"
#include "layout.h"
#include "task_support.h"

namespace {

// One task's input and results. The engine and the fault counter are shared, hence the atomic;
// obtained and checksum belong to one task and are read by the test only after that task has
// ended.
struct TaskWork {
    EngineContext *engine;
    std::atomic<int> *faults;
    SizedFace *obtained[3];
    ULONG checksum;
};

void FaceTask(void *data)
{
    auto *work = static_cast<TaskWork *>(data);
    CONST_STRPTR families[][2] = {{"Sans", NULL}, {"Serif", NULL}, {"Mono", NULL}};
    for (int round = 0; round < 6; round++) {
        for (int f = 0; f < 3; f++) {
            UWORD synthetic = 0;
            // Weight, slant and size change with the round: round 3 asks for 700, italic, at 12
            // pixels. Not every family lists such a face, yet a null answer counts as a fault.
            FaceEntry *face =
                MatchFace(&work->engine->database, families[f], 400 + 100 * (round % 4), round & 1, &synthetic);
            SizedFace *sized = face != NULL ? ObtainSizedFace(face, 12 + round % 3) : NULL;
            if (sized == NULL) {
                work->faults->fetch_add(1);
                continue;
            }
            if (round == 0)
                work->obtained[f] = sized;
            // Holds a glyph index, not a character. Zero means no left neighbour, so kerning is
            // skipped at the start and after a missing glyph.
            ULONG previous = 0;
            for (ULONG c = 'A'; c <= 'z'; c++) {
                FT_UInt index = SizedFaceCharIndex(sized, c);
                FT_Vector kerning = {0, 0};
                if (previous != 0)
                    SizedFaceKerning(sized, previous, index, &kerning);
                FT_Glyph glyph = SizedFaceLoadGlyph(sized, index);
                if (glyph == NULL) {
                    work->faults->fetch_add(1);
                    continue;
                }
                // A glyph's advance is in 16.16 format; the shift by 10 brings it to the 26.6
                // units of the kerning, so 8 pixels become 512. Negative kerning wraps in the
                // unsigned sum, which stays the same for every task.
                work->checksum += (ULONG)(glyph->advance.x >> 10) + (ULONG)kerning.x;
                // FT_Done_Glyph is a direct FreeType call, so the task has to hold the semaphore
                // itself.
                ObtainSemaphore(SizedFaceLock(sized));
                FT_Done_Glyph(glyph);
                ReleaseSemaphore(SizedFaceLock(sized));
                previous = index;
            }
            work->checksum += SizedFaceMetric(sized, GLRA_Height);
        }
    }
}

using FacesAcrossTasks = EngineTest;

TEST_F(FacesAcrossTasks, TasksShareSizedFacesAndGetTheSameAnswers)
{
    SetUpEngine("FAMILY Sans\n"
                "FILE Fonts:DejaVuSans.ttf WEIGHT 400 STYLE regular RANGE1 0 RANGE2 0 FIXED 0\n"
                "FILE Fonts:DejaVuSans-Oblique.ttf WEIGHT 400 STYLE italic RANGE1 0 RANGE2 0 FIXED 0\n"
                "FAMILY Serif\n"
                "FILE Fonts:DejaVuSerif.ttf WEIGHT 400 STYLE regular RANGE1 0 RANGE2 0 FIXED 0\n"
                "FILE Fonts:DejaVuSerif-Bold.ttf WEIGHT 700 STYLE regular RANGE1 0 RANGE2 0 FIXED 0\n"
                "FAMILY Mono\n"
                "FILE Fonts:DejaVuSansMono.ttf WEIGHT 400 STYLE regular RANGE1 0 RANGE2 0 FIXED 0\n");
    std::atomic<int> faults{0};
    TaskWork alone{engine, &faults, {}, 0};
    FaceTask(&alone);
    ASSERT_EQ(faults.load(), 0);

    const int taskCount = 4;
    std::vector<TaskWork> work(taskCount, TaskWork{engine, &faults, {}, 0});
    RunTasksAtOnce("face task", taskCount, [&](int i) { FaceTask(&work[i]); });
    EXPECT_EQ(faults.load(), 0);
    for (const TaskWork &w : work) {
        EXPECT_EQ(w.checksum, alone.checksum);
        for (int f = 0; f < 3; f++)
            EXPECT_EQ(w.obtained[f], alone.obtained[f]) << "one sized face per face and size";
    }
}

/* A Latin-1 decoder that counts the characters it is asked for while its task holds the
 * database semaphore and while it does not. */
class LockWatchingCodec : public Latin1Codec {
  public:
    explicit LockWatchingCodec(struct SignalSemaphore *lock) : lock(lock) {}
    ULONG NextChar(CONST_STRPTR *cursor) override
    {
        ++(lock->ss_Owner == FindTask(NULL) ? held : unheld);
        return Latin1Codec::NextChar(cursor);
    }
    struct SignalSemaphore *lock;
    ULONG held = 0, unheld = 0;
};

/* The layout pass asks FreeType for every character's glyph index and kerning with the
 * database semaphore held: a task that holds it keeps the others out of FreeType. */
TEST_F(FacesAcrossTasks, TheLayoutPassHoldsTheDatabaseSemaphore)
{
    SetUpEngine("FAMILY Sans\n"
                "FILE Fonts:DejaVuSans.ttf WEIGHT 400 STYLE regular RANGE1 0 RANGE2 0 FIXED 0\n");
    CONST_STRPTR families[] = {"Sans", NULL};
    struct TagItem tags[] = {{GLRA_FamilyTable, (IPTR)families}, {TAG_DONE, 0}};
    FontHandle *font = Engine_OpenFont(engine, tags);
    ASSERT_NE(font, nullptr);
    struct TextExtentRecord plain, watched;
    Engine_TextExtent(engine, font, &plain, "AVAV", 4);
    auto *codec = new LockWatchingCodec(&engine->database.lock);
    ASSERT_NE(codec, nullptr);
    delete font->codec;
    font->codec = codec;
    Engine_TextExtent(engine, font, &watched, "AVAV", 4); /* a count: no counting pass */
    EXPECT_EQ(codec->held, 4u);
    EXPECT_EQ(codec->unheld, 0u);
    EXPECT_EQ(memcmp(&plain, &watched, sizeof plain), 0);
    EXPECT_EQ(engine->database.lock.ss_Owner, nullptr) << "given back after the pass";
    Engine_CloseFont(engine, font);
}

} // namespace
