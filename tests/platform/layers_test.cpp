/* DoHookClipRects: the parts it hands out for RastPorts with and without layer, under
 * overlapping windows, with their offsets, through the gate. */
#include <gtest/gtest.h>

#include <vector>

#include <cybergraphx/cybergraphics.h>
#include <exec/exec.h>
#include <hostos/graphics.h>

namespace {

struct Call {
    struct Layer *layer;
    struct Rectangle bounds;
    LONG offsetX, offsetY;
};

struct Recorder {
    std::vector<Call> calls;
    struct RastPort *expectedRastPort = nullptr;
    // Starts true and can only be cleared, so a single call with the wrong RastPort fails the
    // whole walk.
    bool registersRight = true;
};

/* A hook of the register convention: a0 = hook, a2 = RastPort, a1 = message. */
IPTR RecordingHook(void)
{
    // The function has no C parameters; its arguments lie in the emulated 68k registers and are
    // picked up from there.
    auto *hook = reinterpret_cast<struct Hook *>(REG_A0);
    auto *rastPort = reinterpret_cast<struct RastPort *>(REG_A2);
    auto *message = reinterpret_cast<struct ClipRectHookMessage *>(REG_A1);
    auto *recorder = static_cast<Recorder *>(hook->h_Data);
    if (rastPort != recorder->expectedRastPort)
        recorder->registersRight = false;
    // The message's fields are copied, so the record stays valid when the message is reused or
    // gone.
    recorder->calls.push_back({message->Layer, message->Bounds, message->OffsetX, message->OffsetY});
    return 0;
}

// The hook entry has to be the address of this gate and not of the function itself, since the gate
// tells the caller that native code follows.
const struct EmulLibEntry kRecordingGate = {TRAP_LIB, 0, RecordingHook};

// Runs one DoHookClipRects call and returns the parts in the order they were handed out. The
// recorder and the hook live on this stack frame, which works because the calls arrive before
// DoHookClipRects returns. A null rect is passed on unchanged.
std::vector<Call> Walk(struct RastPort *rp, const struct Rectangle *rect)
{
    Recorder recorder;
    recorder.expectedRastPort = rp;
    struct Hook hook = {};
    hook.h_Entry = (APTR)&kRecordingGate;
    hook.h_Data = &recorder;
    DoHookClipRects(&hook, rp, rect);
    EXPECT_TRUE(recorder.registersRight) << "the hook sees the RastPort in a2";
    return recorder.calls;
}

/* How often each bitmap pixel was handed out, checking on the way that every part's
 * offsets name the RastPort position of its first pixel. */
std::vector<int> Coverage(const std::vector<Call> &calls, int width, int height, LONG originX, LONG originY)
{
    std::vector<int> seen((size_t)width * height, 0);
    for (const Call &call : calls) {
        // With a window at 10, a part that starts at bitmap column 50 must carry the offset 40.
        EXPECT_EQ(call.offsetX, call.bounds.MinX - originX);
        EXPECT_EQ(call.offsetY, call.bounds.MinY - originY);
        EXPECT_LE(call.bounds.MinX, call.bounds.MaxX);
        EXPECT_LE(call.bounds.MinY, call.bounds.MaxY);
        for (int y = call.bounds.MinY; y <= call.bounds.MaxY; ++y)
            for (int x = call.bounds.MinX; x <= call.bounds.MaxX; ++x) {
                EXPECT_TRUE(x >= 0 && x < width && y >= 0 && y < height) << x << "," << y;
                // EXPECT_TRUE lets the test go on after a failure, so the range is tested once
                // more before it is used as an index.
                if (x >= 0 && x < width && y >= 0 && y < height)
                    ++seen[(size_t)y * width + x];
            }
    }
    return seen;
}

// Both corners belong to the rectangle, as with struct Rectangle, so a one-pixel area has equal
// minimum and maximum.
bool Inside(int x, int y, int minX, int minY, int maxX, int maxY)
{
    return x >= minX && x <= maxX && y >= minY && y <= maxY;
}

// Every test gets a fresh 160 x 100 bitmap with its own layer list, so the valid pixels run from
// 0,0 to 159,99 and no layer carries over to the next test.
class LayersTest : public testing::Test {
  protected:
    void SetUp() override
    {
        bitMap_ = HostAllocChunkyBitMap(kWidth, kHeight, PIXFMT_ARGB32, 0);
        ASSERT_NE(bitMap_, nullptr);
        info_ = HostCreateLayerInfo(bitMap_);
        ASSERT_NE(info_, nullptr);
    }
    void TearDown() override
    {
        // The layer info was created on the bitmap, so it goes first.
        HostDeleteLayerInfo(info_);
        HostFreeBitMap(bitMap_);
    }

    static constexpr int kWidth = 160, kHeight = 100;
    struct BitMap *bitMap_ = nullptr;
    struct Layer_Info *info_ = nullptr;
};

TEST_F(LayersTest, WithoutLayerOneCallClippedToTheBitMap)
{
    struct RastPort rp;
    InitRastPort(&rp);
    // Set after InitRastPort, which clears the field. Layer stays null, and that selects the path
    // without clipping by windows.
    rp.BitMap = bitMap_;
    // The cases that expect no call start at column 160, the first one outside, end at column -1,
    // or have a right edge left of their left edge.
    struct Case {
        struct Rectangle rect;
        bool called;
        struct Rectangle bounds;
    } const cases[] = {
        {{10, 20, 30, 40}, true, {10, 20, 30, 40}},
        {{-5, -7, 3, 2}, true, {0, 0, 3, 2}},
        {{150, 90, 32767, 32767}, true, {150, 90, 159, 99}},
        {{-32768, -32768, 32767, 32767}, true, {0, 0, 159, 99}},
        {{160, 0, 200, 10}, false, {}},
        {{-20, -20, -1, 50}, false, {}},
        {{20, 20, 19, 30}, false, {}},
    };
    for (const Case &c : cases) {
        auto calls = Walk(&rp, &c.rect);
        SCOPED_TRACE(testing::Message() << c.rect.MinX << "," << c.rect.MinY << "-" << c.rect.MaxX << ","
                                        << c.rect.MaxY);
        ASSERT_EQ(calls.size(), c.called ? 1u : 0u);
        if (!c.called)
            continue;
        EXPECT_EQ(calls[0].layer, nullptr);
        EXPECT_EQ(calls[0].bounds.MinX, c.bounds.MinX);
        EXPECT_EQ(calls[0].bounds.MinY, c.bounds.MinY);
        EXPECT_EQ(calls[0].bounds.MaxX, c.bounds.MaxX);
        EXPECT_EQ(calls[0].bounds.MaxY, c.bounds.MaxY);
        // Without a layer the RastPort's origin is the bitmap's corner, so the offsets equal the
        // clipped position and not the requested one: a request from -5,-7 reports 0,0.
        EXPECT_EQ(calls[0].offsetX, c.bounds.MinX);
        EXPECT_EQ(calls[0].offsetY, c.bounds.MinY);
    }
    auto whole = Walk(&rp, nullptr);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].bounds.MaxX, kWidth - 1);
    EXPECT_EQ(whole[0].bounds.MaxY, kHeight - 1);
}

TEST_F(LayersTest, OverlappingWindowsHandOutExactlyTheVisiblePixels)
{
    /* back: a window reaching over the bitmap's right edge; middle: one over its centre;
     * front: a small one over both. */
    struct Layer *back = HostCreateLayer(info_, 10, 10, 200, 59);
    struct Layer *middle = HostCreateLayer(info_, 50, 30, 109, 79);
    struct Layer *front = HostCreateLayer(info_, 90, 0, 99, 39);
    ASSERT_TRUE(back && middle && front);
    // Each new layer goes in front of the earlier ones, so the order of creation decides what
    // covers what.
    EXPECT_EQ(info_->top_layer, front);
    EXPECT_EQ(back->rp->Layer, back);
    EXPECT_EQ(back->rp->BitMap, bitMap_);

    auto seen = Coverage(Walk(back->rp, nullptr), kWidth, kHeight, 10, 10);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            bool visible =
                Inside(x, y, 10, 10, 200, 59) && !Inside(x, y, 50, 30, 109, 79) && !Inside(x, y, 90, 0, 99, 39);
            // Comparing the exact count catches both faults: a missing part leaves 0 where 1 is
            // due, and two overlapping parts give 2. The window's columns from 160 to 200 lie
            // outside the loop, and Coverage reports any part that reaches there.
            ASSERT_EQ(seen[(size_t)y * kWidth + x], visible ? 1 : 0) << x << "," << y;
        }
    for (const Call &call : Walk(back->rp, nullptr))
        EXPECT_EQ(call.layer, back);

    /* A rectangle in the middle window's coordinates, partly left of the window. */
    const struct Rectangle rect = {-10, 5, 45, 14};
    seen = Coverage(Walk(middle->rp, &rect), kWidth, kHeight, 50, 30);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Adding the window's origin 50,30 to the rectangle gives 40,35 to 95,44, and the
            // window's left edge cuts it to start at 50. The front window then takes columns 90 to
            // 95 of rows 35 to 39.
            bool visible = Inside(x, y, 50, 35, 95, 44) && !Inside(x, y, 90, 0, 99, 39);
            ASSERT_EQ(seen[(size_t)y * kWidth + x], visible ? 1 : 0) << x << "," << y;
        }

    /* Deleting the front window shows what it hid. */
    HostDeleteLayer(front);
    seen = Coverage(Walk(back->rp, nullptr), kWidth, kHeight, 10, 10);
    // Pixel 95,20 lies in the back window and was under the front one. The middle window starts at
    // row 30, so nothing else covers it.
    EXPECT_EQ(seen[(size_t)20 * kWidth + 95], 1);
}

TEST_F(LayersTest, WhollyHiddenLayerGetsNoCall)
{
    struct Layer *hidden = HostCreateLayer(info_, 20, 20, 40, 40);
    struct Layer *cover = HostCreateLayer(info_, 0, 0, 100, 50);
    ASSERT_TRUE(hidden && cover);
    // A layer with no visible part has an empty list of clip rectangles, not one with an empty
    // rectangle.
    EXPECT_EQ(hidden->ClipRect, nullptr);
    EXPECT_TRUE(Walk(hidden->rp, nullptr).empty());
    struct Layer *outside = HostCreateLayer(info_, 1000, 1000, 1100, 1100);
    ASSERT_NE(outside, nullptr);
    EXPECT_TRUE(Walk(outside->rp, nullptr).empty()) << "a layer beyond the bitmap shows nothing";
}

TEST_F(LayersTest, RectanglesAtTheEndsOfTheRangeDoNotWrap)
{
    struct Layer *layer = HostCreateLayer(info_, 30, 40, 32767, 32767);
    ASSERT_NE(layer, nullptr);
    // Moved to the window's origin, the right edge becomes 32767 + 30 = 32797, which does not fit
    // 16 signed bits and would wrap to -32739. The sum must therefore be made in a wider type and
    // clipped before it is stored.
    const struct Rectangle all = {-32768, -32768, 32767, 32767};
    auto calls = Walk(layer->rp, &all);
    auto seen = Coverage(calls, kWidth, kHeight, 30, 40);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(seen[(size_t)y * kWidth + x], Inside(x, y, 30, 40, kWidth - 1, kHeight - 1) ? 1 : 0);
    // Here the left edge still fits as 32730 while the right one passes 32767, so a wrapped sum
    // would mix a large minimum with a negative maximum.
    const struct Rectangle farRight = {32700, 0, 32767, 10};
    EXPECT_TRUE(Walk(layer->rp, &farRight).empty()) << "32730 and up lies beyond the bitmap, not at x < 0";
}

} // namespace
