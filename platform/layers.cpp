/* layers.library: layers over a bitmap, the parts of each left visible by the layers in
 * front of it, and DoHookClipRects, the walk that hands those parts to a hook. Layers are
 * made by the host helpers (HostCreateLayer); each change works the visible parts of every
 * layer out anew, under the Layer_Info's lock, which the walk holds too. */
#include <mutex>
#include <new>
#include <vector>

#include <cybergraphx/cybergraphics.h>
#include <hostos/graphics.h>

#include "internal.h"

namespace {

/* An inclusive rectangle in 32-bit coordinates, so that moving a 16-bit rectangle by a
 * layer's origin cannot wrap. */
struct Box {
    LONG minX, minY, maxX, maxY;

    bool Empty() const { return minX > maxX || minY > maxY; }
    Box Intersect(const Box &other) const
    {
        return {minX > other.minX ? minX : other.minX, minY > other.minY ? minY : other.minY,
                maxX < other.maxX ? maxX : other.maxX, maxY < other.maxY ? maxY : other.maxY};
    }
};

Box BoxOf(const struct Rectangle &r) { return {r.MinX, r.MinY, r.MaxX, r.MaxY}; }

struct Rectangle RectangleOf(const Box &b) { return {(WORD)b.minX, (WORD)b.minY, (WORD)b.maxX, (WORD)b.maxY}; }

Box BitMapBox(struct BitMap *bitMap)
{
    return {0, 0, (LONG)GetCyberMapAttr(bitMap, CYBRMATR_WIDTH) - 1,
            (LONG)GetCyberMapAttr(bitMap, CYBRMATR_HEIGHT) - 1};
}

/* Appends the parts of piece that cover does not hide: up to four boxes, the bands above
 * and below the cover and the pieces left and right of it between them. */
void SubtractBox(const Box &piece, const Box &cover, std::vector<Box> *out)
{
    Box hidden = piece.Intersect(cover);
    if (hidden.Empty()) {
        out->push_back(piece);
        return;
    }
    if (piece.minY < hidden.minY)
        out->push_back({piece.minX, piece.minY, piece.maxX, hidden.minY - 1});
    if (piece.minX < hidden.minX)
        out->push_back({piece.minX, hidden.minY, hidden.minX - 1, hidden.maxY});
    if (hidden.maxX < piece.maxX)
        out->push_back({hidden.maxX + 1, hidden.minY, piece.maxX, hidden.maxY});
    if (hidden.maxY < piece.maxY)
        out->push_back({piece.minX, hidden.maxY + 1, piece.maxX, piece.maxY});
}

struct HostLayer {
    struct Layer layer; /* first: a Layer pointer is a HostLayer pointer */
    struct RastPort rastPort;
    std::vector<struct ClipRect> clipRects;
};

struct HostLayerInfo {
    struct Layer_Info info; /* first */
    std::recursive_mutex lock;
};

HostLayerInfo *HostInfo(struct Layer_Info *info) { return reinterpret_cast<HostLayerInfo *>(info); }

/* Works out the visible parts of every layer: its bounds within the bitmap, less every
 * layer in front of it. */
void UpdateClipRects(struct Layer_Info *info)
{
    Box bitMapBox = BitMapBox(info->BitMap);
    std::vector<Box> visible, next;
    for (struct Layer *layer = info->top_layer; layer != nullptr; layer = layer->back) {
        visible.clear();
        Box own = BoxOf(layer->bounds).Intersect(bitMapBox);
        if (!own.Empty())
            visible.push_back(own);
        for (struct Layer *front = layer->front; front != nullptr && !visible.empty(); front = front->front) {
            next.clear();
            for (const Box &piece : visible)
                SubtractBox(piece, BoxOf(front->bounds), &next);
            visible.swap(next);
        }
        auto *host = reinterpret_cast<HostLayer *>(layer);
        host->clipRects.resize(visible.size());
        for (size_t i = 0; i < visible.size(); ++i) {
            host->clipRects[i].bounds = RectangleOf(visible[i]);
            host->clipRects[i].Next = i + 1 < visible.size() ? &host->clipRects[i + 1] : nullptr;
        }
        layer->ClipRect = visible.empty() ? nullptr : host->clipRects.data();
    }
}

void CallClipHook(struct Hook *hook, struct RastPort *rport, struct Layer *layer, const Box &part, LONG originX,
                  LONG originY)
{
    struct ClipRectHookMessage message;
    message.Layer = layer;
    message.Bounds = RectangleOf(part);
    message.OffsetX = part.minX - originX;
    message.OffsetY = part.minY - originY;
    CallHookPkt(hook, rport, &message);
}

} // namespace

extern "C" {

struct Layer_Info *HostCreateLayerInfo(struct BitMap *bitMap)
{
    if (bitMap == nullptr)
        return nullptr;
    auto *host = new (std::nothrow) HostLayerInfo;
    if (host == nullptr)
        return nullptr;
    host->info.top_layer = nullptr;
    host->info.BitMap = bitMap;
    return &host->info;
}

void HostDeleteLayerInfo(struct Layer_Info *info)
{
    if (info == nullptr)
        return;
    while (info->top_layer != nullptr)
        HostDeleteLayer(info->top_layer);
    delete HostInfo(info);
}

struct Layer *HostCreateLayer(struct Layer_Info *info, WORD minX, WORD minY, WORD maxX, WORD maxY)
{
    if (info == nullptr || minX > maxX || minY > maxY)
        return nullptr;
    auto *host = new (std::nothrow) HostLayer;
    if (host == nullptr)
        return nullptr;
    struct Layer &layer = host->layer;
    InitRastPort(&host->rastPort);
    host->rastPort.Layer = &layer;
    host->rastPort.BitMap = info->BitMap;
    layer.rp = &host->rastPort;
    layer.bounds = {minX, minY, maxX, maxY};
    layer.LayerInfo = info;
    layer.ClipRect = nullptr;

    std::lock_guard<std::recursive_mutex> hold(HostInfo(info)->lock);
    layer.front = nullptr;
    layer.back = info->top_layer;
    if (info->top_layer != nullptr)
        info->top_layer->front = &layer;
    info->top_layer = &layer;
    UpdateClipRects(info);
    return &layer;
}

void HostDeleteLayer(struct Layer *layer)
{
    if (layer == nullptr)
        return;
    struct Layer_Info *info = layer->LayerInfo;
    {
        std::lock_guard<std::recursive_mutex> hold(HostInfo(info)->lock);
        if (layer->front != nullptr)
            layer->front->back = layer->back;
        else
            info->top_layer = layer->back;
        if (layer->back != nullptr)
            layer->back->front = layer->front;
        UpdateClipRects(info);
    }
    delete reinterpret_cast<HostLayer *>(layer);
}

void DoHookClipRects(struct Hook *hook, struct RastPort *rport, const struct Rectangle *rect)
{
    if (hook == nullptr || rport == nullptr || rport->BitMap == nullptr)
        return;
    struct Layer *layer = rport->Layer;
    if (layer == nullptr) {
        Box part = BitMapBox(rport->BitMap);
        if (rect != nullptr)
            part = part.Intersect(BoxOf(*rect));
        if (!part.Empty())
            CallClipHook(hook, rport, nullptr, part, 0, 0);
        return;
    }

    std::lock_guard<std::recursive_mutex> hold(HostInfo(layer->LayerInfo)->lock);
    LONG originX = layer->bounds.MinX, originY = layer->bounds.MinY;
    Box wanted = BoxOf(layer->bounds);
    if (rect != nullptr)
        wanted =
            wanted.Intersect({rect->MinX + originX, rect->MinY + originY, rect->MaxX + originX, rect->MaxY + originY});
    for (struct ClipRect *clip = layer->ClipRect; clip != nullptr && !wanted.Empty(); clip = clip->Next) {
        Box part = BoxOf(clip->bounds).Intersect(wanted);
        if (!part.Empty())
            CallClipHook(hook, rport, layer, part, originX, originY);
    }
}

} // extern "C"
