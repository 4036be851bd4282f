/*
 * Edits and queries share one picture: painted layers, newest on top, over a base that is either
 * all index 0 or a real byte array. Paint adds or extends layers, Replace cuts them around an
 * edit, and both call Flatten to write the layers into the array once there are too many.
 */
#include "document/ColourMap.h"

#include <algorithm>
#include <cstring>

namespace bytefold {

void ColourMap::Reset(Pos length) {
    length_ = length;
    plainBase_ = true;
    base_.Clear();
    layers_.clear();
}

void ColourMap::Replace(Pos at, Pos removed, Pos inserted, std::uint8_t index) {
    const Pos delta = inserted - removed;
    // Each layer keeps its points before the edit and shifts those after it; the removed ones go.
    if (layers_.empty() && plainBase_) {
        if (inserted && index != 0) layers_.push_back({at, at + inserted, 1, index});
        length_ += delta;
        return;
    }
    std::vector<Layer> kept;
    kept.reserve(layers_.size() + 1);
    for (const Layer& l : layers_) {
        if (l.from < at) kept.push_back({l.from, std::min(l.to, at), l.stride, l.index});
        if (l.to > at + removed) {
            const Pos cut = at + removed;
            // Rounds up to the layer's first point at or after the cut, so the stride keeps its
            // phase: from 0, stride 3 and cut 4 give 6.
            const Pos first = l.from >= cut ? l.from : l.from + (cut - l.from + l.stride - 1) / l.stride * l.stride;
            if (first < l.to) kept.push_back({first + delta, l.to + delta, l.stride, l.index});
        }
    }
    layers_.swap(kept);
    if (!plainBase_) {
        std::uint8_t* out = base_.Replace(at, removed, inserted);
        if (inserted) std::memset(out, index, static_cast<std::size_t>(inserted));
    } else if (inserted && index != 0) {
        // No kept layer covers the inserted gap, so index 0 already shows through the plain base.
        layers_.push_back({at, at + inserted, 1, index});
    }
    // Must precede Flatten, which sizes a new base by length_.
    length_ += delta;
    if (layers_.size() > kMostLayers) Flatten();
}

void ColourMap::Paint(Pos from, Pos to, Pos stride, std::uint8_t index) {
    from = std::max<Pos>(from, 0);
    to = std::min(to, length_);
    if (from >= to || stride <= 0) return;
    if (from == 0 && to == length_ && stride == 1) {
        // Covers everything: nothing under it can show any more.
        layers_.assign(1, Layer{0, length_, 1, index});
        plainBase_ = true;
        base_.Clear();
        return;
    }
    if (!layers_.empty() && to - from == 1) {
        // One position after another, evenly spaced, as a colouring loop goes: extend the last layer.
        Layer& last = layers_.back();
        const Pos lastPoint = last.LastPoint();
        if (last.index == index && from > lastPoint && last.to <= from) {
            // A single point has no spacing yet, so the second one sets it: 5 then 8 gives stride
            // 3 and end 9, and 11 then extends the end to 12.
            if (lastPoint == last.from && last.to == last.from + 1) {
                last.stride = from - last.from;
                last.to = from + 1;
                return;
            }
            if (from == lastPoint + last.stride) {
                last.to = from + 1;
                return;
            }
        }
    }
    layers_.push_back({from, to, stride, index});
    if (layers_.size() > kMostLayers) Flatten();
}

void ColourMap::Flatten() {
    if (plainBase_) {
        base_.AssignFill(0, length_);
        plainBase_ = false;
    }
    // Oldest first, so later layers overwrite earlier ones, as At resolves them.
    for (const Layer& l : layers_) {
        for (Pos p = l.from; p < l.to; p += l.stride) base_.Set(p, l.index);
    }
    layers_.clear();
}

}  // namespace bytefold
