#include "vantu/layers/layer_manager.h"

#include "vantu/image/blend_modes.h"
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/view/canvas.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace {

// Compositing works through the box in bands of about this many pixels, every layer
// over one band before the next, so the canvas band stays in cache across the layers.
constexpr int kBandPixels = 16384;
// A box of this many pixels or more is composited on all processors, its bands shared out.
constexpr long long kParallelPixels = 1 << 20;
// The pixel-list path works through the list in runs of this many entries.
constexpr int kListRun = 8192;

LayerBitmap* AsBitmap(Layer* layer)
{
    return dynamic_cast<LayerBitmap*>(layer);
}

// A mode from a file or a panel may lie outside the 23 modes: such a layer is blended
// as NORMAL rather than indexing past the kernels. The field is read as the int it is
// stored as, since such a value is no value of the enumeration.
ColorMixMode::Enum SafeMode(LayerBitmap const& layer)
{
    static_assert(sizeof(layer.mBlendMode) == sizeof(int), "the blend mode is stored as an int");
    int mode = 0;
    std::memcpy(&mode, &layer.mBlendMode, sizeof(mode));
    return ColorMixMode::IsValid(mode) ? static_cast<ColorMixMode::Enum>(mode) : ColorMixMode::NORMAL;
}

void BlendBox(Image* target, LayerBitmap const& layer, BoundingBox<int> const& box)
{
    Image const* source = layer.mpImage.get();
    ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_BBox>(SafeMode(layer), target, source, box);
}

void BlendPixels(Image* target, LayerBitmap const& layer, ImageOneFrame_PixelsIndicesIterator const& pixels)
{
    Image const* source = layer.mpImage.get();
    ImageOneFrame_PixelsIndicesIterator const* list = &pixels;
    ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_Iterator>(SafeMode(layer), target, source, list);
}

} // namespace

LayerManager::LayerManager(Canvas* canvas, Mouse* mouse, Viewport* viewport)
    : mpCanvas(canvas)
    , mpMouse(mouse)
    , mpViewport(viewport)
{
    Clear();
}

LayerManager::~LayerManager()
{
    mpCurrentLayer = nullptr;
    // In id order, as the map holds them.
    for (auto& entry : mLayers)
        entry.second.reset();
    mLayers.clear();
}

void LayerManager::Clear()
{
    mLastId = -1;
    mpCurrentLayer = nullptr;
    mDirtyBox.Reset();
    std::map<int, std::unique_ptr<Layer>> layers;
    layers.swap(mLayers);
    mOrder.clear();
    mPositions.clear();
    layers.clear();
}

std::unique_ptr<Layer> LayerManager::CreateNewLayer(LayerType::Enum type, ColorAuc color)
{
    int const id = ++mLastId;
    int const width = mpCanvas->GetWidth();
    int const height = mpCanvas->GetHeight();
    std::unique_ptr<LayerBitmap> layer;
    if (type == LayerType::VECTOR)
        layer.reset(new LayerEditable(width, height, id, mpMouse, mpViewport));
    else if (type == LayerType::BITMAP)
        layer.reset(new LayerBitmap(width, height, id));
    else
        return nullptr;

    Image* image = layer->mpImage.get();
    // A new image is transparent black already; filling it with that again would only
    // bring in every page of a buffer that may stay untouched.
    ColorAucP const fill = Premultiplied(color);
    if (fill.r != 0 || fill.g != 0 || fill.b != 0 || fill.a != 0)
        image->Fill(fill);
    image->AddModifiedRect(BoundingBox<int>{0, 0, width - 1, height - 1});

    // A parameter change reaches the manager's listeners only while its layer is current.
    std::function<void(Parameter*)> relay = [this, id](Parameter* p) { RelayParameterChange(id, p); };
    for (auto const& entry : layer->mParameters) {
        if (!entry.second)
            continue;
        entry.second->GetOnChangeCallbacks().Add(relay);
        relay(entry.second);
    }
    return layer;
}

std::unique_ptr<LayerEditable> LayerManager::MakeEditableLayer()
{
    std::unique_ptr<Layer> layer = CreateNewLayer(LayerType::VECTOR, ColorAuc{0, 0, 0, 0});
    return std::unique_ptr<LayerEditable>(static_cast<LayerEditable*>(layer.release()));
}

std::unique_ptr<LayerBitmap> LayerManager::MakeBitmapLayer(ColorAuc color)
{
    std::unique_ptr<Layer> layer = CreateNewLayer(LayerType::BITMAP, color);
    return std::unique_ptr<LayerBitmap>(static_cast<LayerBitmap*>(layer.release()));
}

void LayerManager::AddLayer(std::unique_ptr<Layer> layer, int position)
{
    if (!layer)
        return;
    int const id = layer->GetId();
    if (mLayers.count(id))
        return;
    int const n = GetLayerCount();
    mLayers[id] = std::move(layer);
    mOrder.push_back(id);
    mPositions[id] = n;
    if (position >= 0 && position < n)
        MoveLayer(n, position);
    SetCurrentLayer(mPositions[id]);
}

void LayerManager::AddLayersAtBottom(std::vector<std::unique_ptr<Layer>> layers, std::size_t current)
{
    int last = -1;
    int chosen = -1;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        std::unique_ptr<Layer>& layer = layers[i];
        if (!layer || mLayers.count(layer->GetId()))
            continue;
        int const id = layer->GetId();
        mLayers[id] = std::move(layer);
        mOrder.push_back(id);
        mPositions[id] = last = GetLayerCount() - 1;
        if (i == current)
            chosen = last;
    }
    if (chosen >= 0)
        SetCurrentLayer(chosen);
    else if (last >= 0)
        SetCurrentLayer(last);
}

LayerBitmap* LayerManager::AddNewBitmapLayer(ColorAuc color)
{
    std::unique_ptr<LayerBitmap> layer = MakeBitmapLayer(color);
    LayerBitmap* raw = layer.get();
    AddLayer(std::move(layer), -1);
    return raw;
}

LayerEditable* LayerManager::AddNewEditableLayer()
{
    std::unique_ptr<LayerEditable> layer = MakeEditableLayer();
    LayerEditable* raw = layer.get();
    AddLayer(std::move(layer), -1);
    return raw;
}

std::unique_ptr<Layer> LayerManager::DeleteLayerAt(int position)
{
    if (!IsValidPosition(position))
        return nullptr;
    return DeleteLayer(mOrder[static_cast<std::size_t>(position)], position);
}

std::unique_ptr<Layer> LayerManager::DeleteLayerById(int id)
{
    int const position = GetLayerPosition(id);
    if (position < 0)
        return nullptr;
    return DeleteLayer(id, position);
}

std::unique_ptr<Layer> LayerManager::DeleteLayer(int id, int position)
{
    if (!GetCurrentLayerBitmap())
        return nullptr;
    auto it = mLayers.find(id);
    if (it == mLayers.end())
        return nullptr;
    // The stack's own position of the id: a stale position must not remove another entry.
    position = mPositions[id];

    if (mpCurrentLayer->GetId() == id) {
        int const count = GetLayerCount();
        if (position + 1 < count)
            SetCurrentLayer(position + 1);
        else if (position > 0)
            SetCurrentLayer(position - 1);
        else
            mpCurrentLayer = nullptr; // the only layer: nothing is left to be current
    }

    std::unique_ptr<Layer> layer = std::move(it->second);
    mLayers.erase(it);
    mOrder.erase(mOrder.begin() + position);
    mPositions.erase(id);
    RebuildPositionMap();
    CheckConsistency();
    return layer;
}

std::vector<std::unique_ptr<Layer>> LayerManager::DeleteLayersAt(std::vector<int>& positions)
{
    std::vector<std::unique_ptr<Layer>> removed;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        int const deleted = positions[i];
        std::unique_ptr<Layer> layer = DeleteLayerAt(deleted);
        if (!layer)
            continue;
        removed.push_back(std::move(layer));
        for (std::size_t j = i + 1; j < positions.size(); ++j) {
            if (positions[j] > deleted)
                --positions[j];
        }
    }
    return removed;
}

bool LayerManager::MoveLayer(int from, int to)
{
    int const n = GetLayerCount();
    if (from == to || !IsValidPosition(from) || to < 0 || to > n)
        return true;
    mCurrentLayerChangingCallbacks.Process(to);
    auto first = mOrder.begin();
    if (to < from)
        std::rotate(first + to, first + from, first + from + 1);
    else
        std::rotate(first + from, first + from + 1, first + to);
    RebuildPositionMap();
    if (mpCurrentLayer && GetCurrentLayerPosition() == to)
        FireCurrentLayerChanged(to);
    CheckConsistency();
    return true;
}

void LayerManager::MergeLayersInto(std::vector<int>& positions, Image* target)
{
    if (!target)
        return;
    std::sort(positions.begin(), positions.end());
    BoundingBox<int> const whole{0, 0, target->GetWidth() - 1, target->GetHeight() - 1};
    // From the lowest listed layer up to the highest. Opacity acts through the image's
    // own opacity; the render flag does not count here.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        LayerBitmap* layer = AsBitmap(GetLayerAt(*it));
        if (layer && layer->mVisible)
            BlendBox(target, *layer, whole);
    }
    target->AddModifiedRect(whole);
    CheckConsistency();
}

LayerBitmap* LayerManager::MergeLayersToNewLayer(std::vector<int> positions)
{
    LayerBitmap* layer = AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
    if (layer)
        MergeLayersInto(positions, layer->mpImage.get());
    return layer;
}

Layer* LayerManager::DuplicateLayerAt(int position)
{
    Layer* source = GetLayerAt(position);
    if (!source)
        return nullptr;
    int const type = source->GetType();
    if (type == LayerType::VECTOR) {
        LayerEditable* from = dynamic_cast<LayerEditable*>(source);
        if (!from)
            return nullptr;
        LayerEditable* copy = AddNewEditableLayer();
        copy->CopyFrom(*from);
        CheckConsistency();
        return copy;
    }
    if (type == LayerType::BITMAP) {
        LayerBitmap* from = AsBitmap(source);
        if (!from)
            return nullptr;
        LayerBitmap* copy = AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        copy->CopyFrom(*from);
        CheckConsistency();
        return copy;
    }
    return nullptr;
}

void LayerManager::SetCurrentLayer(int position)
{
    if (!IsValidPosition(position))
        return;
    Layer* layer = mLayers[mOrder[static_cast<std::size_t>(position)]].get();
    if (layer == mpCurrentLayer)
        return;
    mCurrentLayerChangingCallbacks.Process(position);
    mpCurrentLayer = layer;
    FireCurrentLayerChanged(position);
}

void LayerManager::FireCurrentLayerChanged(int position)
{
    mCurrentLayerCallbacks.Process(position);
    // Panels bound to layer parameters show the new layer's values.
    if (LayerBitmap* layer = GetCurrentLayerBitmap()) {
        for (auto const& entry : layer->mParameters) {
            if (entry.second)
                mParameterCallbacks.Process(entry.second);
        }
    }
}

void LayerManager::RelayParameterChange(int id, Parameter* parameter)
{
    if (mpCurrentLayer && mpCurrentLayer->GetId() == id)
        mParameterCallbacks.Process(parameter);
}

int LayerManager::GetCurrentLayerPosition() const
{
    return mpCurrentLayer ? GetLayerPosition(mpCurrentLayer->GetId()) : -1;
}

bool LayerManager::IsCurrentLayerVisible() const
{
    LayerBitmap* layer = GetCurrentLayerBitmap();
    return layer && layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue();
}

LayerBitmap* LayerManager::GetCurrentLayerBitmap() const
{
    return AsBitmap(mpCurrentLayer);
}

Layer* LayerManager::GetLayer(int id) const
{
    auto it = mLayers.find(id);
    return it == mLayers.end() ? nullptr : it->second.get();
}

Layer* LayerManager::GetLayerAt(int position) const
{
    return IsValidPosition(position) ? GetLayer(mOrder[static_cast<std::size_t>(position)]) : nullptr;
}

int LayerManager::GetLayerPosition(int id) const
{
    auto it = mPositions.find(id);
    return it == mPositions.end() ? -1 : it->second;
}

Layer* LayerManager::GetFirstLayerOfType(int type) const
{
    for (auto const& entry : mLayers) {
        if (entry.second && entry.second->GetType() == type)
            return entry.second.get();
    }
    return nullptr;
}

void LayerManager::AddParameterCallback(std::function<void(Parameter*)> f, bool callNow)
{
    mParameterCallbacks.Add(f);
    if (!callNow)
        return;
    if (LayerBitmap* layer = GetCurrentLayerBitmap()) {
        for (auto const& entry : layer->mParameters) {
            if (entry.second)
                f(entry.second);
        }
    }
}

void LayerManager::AddCurrentLayerCallback(std::function<void(int)> f, bool callNow)
{
    mCurrentLayerCallbacks.Add(f);
    if (callNow && mpCurrentLayer)
        f(GetCurrentLayerPosition());
}

void LayerManager::AddCurrentLayerChangingCallback(std::function<void(int)> f, bool callNow)
{
    mCurrentLayerChangingCallbacks.Add(f);
    if (callNow && mpCurrentLayer)
        f(GetCurrentLayerPosition());
}

void LayerManager::AddBackgroundColorCallback(std::function<void(ColorAuc)> f, bool callNow)
{
    mBackgroundColorCallbacks.Add(f);
    if (callNow && mpCurrentLayer)
        f(mBackgroundColor);
}

void LayerManager::SetBackgroundColor(ColorAuc color)
{
    if (color == mBackgroundColor)
        return;
    mBackgroundColor = color;
    mBackgroundColorCallbacks.Process(color);
}

void LayerManager::Composite(BoundingBox<int> const& box, ImageOneFrame_PixelsIndicesIterator const* pixels)
{
    Image* target = mpCanvas->GetImage();
    BoundingBox<int> clipped = box;
    clipped.Clip(target->GetWidth(), target->GetHeight());

    // Bottom (the last position) up to position 0, the top.
    std::vector<LayerBitmap const*> drawn;
    drawn.reserve(mOrder.size());
    for (auto it = mOrder.rbegin(); it != mOrder.rend(); ++it) {
        LayerBitmap const* layer = AsBitmap(GetLayer(*it));
        // A layer never painted adds nothing in any mode; reading it would only bring in its pages.
        if (layer && layer->mOpacity > 0.0f && layer->mVisible && layer->GetDoRender() &&
            !layer->GetImage()->IsKnownTransparent())
            drawn.push_back(layer);
    }

    if (pixels) {
        // In runs of the list, every layer over a run before the next. Each run is read
        // as a list of its own whose sentinel is the entry before it.
        int const* first = pixels->begin();
        int const count = static_cast<int>(pixels->end() - first);
        for (int start = 0; start < count; start += kListRun) {
            int const length = std::min(kListRun, count - start);
            const ImageOneFrame_PixelsIndicesIterator run(first + start - 1, length + 1, pixels->GetWidth(),
                                                          pixels->GetHeight());
            mpCanvas->FillPixels(run, mBackgroundColor);
            for (LayerBitmap const* layer : drawn)
                BlendPixels(target, *layer, run);
        }
    } else if (!clipped.IsEmpty()) {
        // Outside its paint box a layer is transparent: it adds nothing there, and its pages
        // there need not be read (on some systems a read would bring them in).
        std::vector<BoundingBox<int>> paintBoxes;
        paintBoxes.reserve(drawn.size());
        for (LayerBitmap const* layer : drawn)
            paintBoxes.push_back(layer->GetImage()->GetPaintBox());
        // What the bands will write (the background, each layer's paint) is marked written
        // here, so that each band's own marks fall inside it and change nothing: the bands may
        // run on all processors. Where those areas are wide, the canvas's pages come a huge
        // page at a time; the rest stays as it is.
        auto const meet = [](BoundingBox<int> const& a, BoundingBox<int> const& b) {
            return BoundingBox<int>{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                                    std::min(a.y1, b.y1)};
        };
        auto const mark = [target](BoundingBox<int> const& b) {
            target->AdviseDense(b);
            if (!b.IsEmpty())
                target->GetPixelsInBox(b);
        };
        // A transparent background clears only what was painted before: elsewhere the canvas
        // is zero already.
        BoundingBox<int> const background =
            mBackgroundColor.a == 0 ? meet(clipped, target->GetPaintBox()) : clipped;
        mark(background);
        for (BoundingBox<int> const& painted : paintBoxes)
            mark(meet(clipped, painted));
        int const width = clipped.GetWidth();
        int const bandRows = std::max(1, kBandPixels / width);
        int const bands = (clipped.GetHeight() + bandRows - 1) / bandRows;
        // Each pixel's result is the same on any number of threads.
        bool const parallel = static_cast<long long>(width) * clipped.GetHeight() >= kParallelPixels;
#pragma omp parallel for schedule(static) if (parallel)
        for (int index = 0; index < bands; ++index) {
            int const y = clipped.y0 + index * bandRows;
            BoundingBox<int> const band{clipped.x0, y, clipped.x1, std::min(clipped.y1, y + bandRows - 1)};
            mpCanvas->FillRect(meet(band, background), mBackgroundColor);
            for (std::size_t i = 0; i < drawn.size(); ++i) {
                BoundingBox<int> const part = meet(band, paintBoxes[i]);
                if (!part.IsEmpty())
                    BlendBox(target, *drawn[i], part);
            }
        }
    }
    // Also after a pixel list: the canvas image's listeners always receive the box.
    target->AddModifiedRect(clipped);
}

void LayerManager::CompositeLayer(Layer* layer, BoundingBox<int> const& box,
                                  ImageOneFrame_PixelsIndicesIterator const* pixels)
{
    SetDirtyBox(box);
    LayerBitmap* bitmap = AsBitmap(layer);
    if (!bitmap)
        return;
    // The whole stack inside the box, whatever layer was named.
    Composite(mDirtyBox, pixels);
    bitmap->UpdateThumbnail();
}

void LayerManager::RecompositeCurrentLayerBox(BoundingBox<int> const& box,
                                              ImageOneFrame_PixelsIndicesIterator const* pixels)
{
    CompositeLayer(mpCurrentLayer, box, pixels);
}

void LayerManager::RecompositeLayer(Layer* layer)
{
    LayerBitmap* current = GetCurrentLayerBitmap();
    if (!current)
        return;
    Image const* image = current->mpImage.get();
    CompositeLayer(layer, BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1}, nullptr);
}

void LayerManager::RecompositeCurrentLayer()
{
    RecompositeLayer(mpCurrentLayer);
}

void LayerManager::RecompositeLayerAt(int position)
{
    RecompositeLayer(GetLayerAt(position));
}

void LayerManager::RecompositeLayerAtBox(int position, BoundingBox<int> const& box,
                                         ImageOneFrame_PixelsIndicesIterator const* pixels)
{
    CompositeLayer(GetLayerAt(position), box, pixels);
}

void LayerManager::RecompositeAll()
{
    LayerBitmap* current = GetCurrentLayerBitmap();
    if (!current)
        return;
    Image const* image = current->mpImage.get();
    Composite(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1}, nullptr);
}

void LayerManager::UpdateLayerParameters()
{
    bool changed = false;
    for (auto const& entry : mLayers) {
        if (LayerBitmap* layer = AsBitmap(entry.second.get())) {
            if (layer->UpdateParameters())
                changed = true;
        }
    }
    if (changed)
        RecompositeAll();
}

void LayerManager::ResetDirtyBox()
{
    mDirtyBox.Reset();
}

void LayerManager::SetDirtyBox(BoundingBox<int> const& box)
{
    mDirtyBox = box;
    mDirtyBox.Clip(mpCanvas->GetWidth(), mpCanvas->GetHeight());
}

void LayerManager::AddDirtyBox(BoundingBox<int> const& box)
{
    if (box.IsEmpty())
        return;
    mDirtyBox.Union(box);
    mDirtyBox.Clip(mpCanvas->GetWidth(), mpCanvas->GetHeight());
}

void LayerManager::RebuildPositionMap()
{
    mPositions.clear();
    for (std::size_t i = 0; i < mOrder.size(); ++i)
        mPositions[mOrder[i]] = static_cast<int>(i);
}

bool LayerManager::CheckConsistency() const
{
    if (mOrder.size() != mLayers.size() || mPositions.size() != mLayers.size())
        return false;
    for (auto const& entry : mLayers) {
        auto it = mPositions.find(entry.first);
        if (!entry.second || it == mPositions.end() || it->second < 0 ||
            it->second >= static_cast<int>(mOrder.size()) ||
            mOrder[static_cast<std::size_t>(it->second)] != entry.first)
            return false;
    }
    return !mpCurrentLayer || GetLayer(mpCurrentLayer->GetId()) == mpCurrentLayer;
}

bool LayerManager::HasCurrentLayer() const
{
    return mpCurrentLayer != nullptr;
}

LayerType::Enum LayerManager::GetCurrentLayerType() const
{
    return mpCurrentLayer && mpCurrentLayer->GetType() == LayerType::VECTOR ? LayerType::VECTOR
                                                                            : LayerType::BITMAP;
}

Image* LayerManager::GetCurrentLayerImage()
{
    LayerBitmap* layer = GetCurrentLayerBitmap();
    return layer ? layer->mpImage.get() : nullptr;
}

float LayerManager::GetCurrentStrokeViewScale() const
{
    LayerEditable const* layer = dynamic_cast<LayerEditable const*>(mpCurrentLayer);
    return layer && layer->mpPath ? layer->mpPath->mViewportScale : 1.0f;
}

std::ostream& operator<<(std::ostream& out, LayerManager const& manager)
{
    for (auto const& entry : manager.GetPositions()) {
        Layer const* layer = manager.GetLayer(entry.first);
        out << "total:" << manager.GetLayerCount() << " id:" << entry.first << " pos:" << entry.second
            << " type:" << (layer ? layer->GetType() : -1) << "\n";
    }
    return out;
}
