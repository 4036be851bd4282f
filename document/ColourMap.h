// ColourMap: a palette index per byte, kept as a few painted layers until edits make a plain array cheaper.
#pragma once

#include <cstdint>
#include <vector>

#include "document/SplitVector.h"

namespace bytefold {

// Colouring a whole file, or every n-th byte of it, is one layer here instead of a byte per
// position: a big document then costs no colour memory until it is edited piecemeal.
class ColourMap {
public:
    using Pos = std::int64_t;

    Pos Length() const { return length_; }
    std::uint8_t At(Pos p) const {
        for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
            if (p >= it->from && p < it->to && (it->stride == 1 || (p - it->from) % it->stride == 0)) return it->index;
        }
        return plainBase_ ? 0 : base_.At(p);
    }
    // Every position becomes index 0, the default.
    void Reset(Pos length);
    bool IsPlain() const { return plainBase_ && layers_.empty(); }
    // While plain, only the length has to follow the text.
    void Resize(Pos length) {
        if (IsPlain()) length_ = length;
    }
    // The bytes [at, at + removed) go; `inserted` new ones take `index`.
    void Replace(Pos at, Pos removed, Pos inserted, std::uint8_t index);
    // Positions from, from + stride, ... below `to` take `index`.
    void Paint(Pos from, Pos to, Pos stride, std::uint8_t index);

private:
    struct Layer {
        Pos from, to, stride;  // the points from + k * stride below to
        std::uint8_t index;
        Pos LastPoint() const { return from + (to - 1 - from) / stride * stride; }
    };
    static constexpr std::size_t kMostLayers = 16;
    void Flatten();

    Pos length_ = 0;
    bool plainBase_ = true;  // base_ holds nothing: every byte under the layers is index 0
    SplitVector<std::uint8_t> base_;
    std::vector<Layer> layers_;  // oldest first; a later one wins
};

}  // namespace bytefold
