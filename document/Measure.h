// Measure: the width of one character of the document, in the view's units.
#pragma once

#include "core/Position.h"

namespace bytefold {

// Big5 double-byte characters: a lead byte followed by a trail byte form one character.
inline constexpr bool IsBig5Lead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
inline constexpr bool IsBig5Trail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

// The length of the character at p in a text that ends at `end`: two bytes for a Big5 lead byte
// followed by a trail byte, else one. Layout, painting, the caret and decoding all go by it.
template <class ByteAt>
int UnitLength(ByteAt&& byteAt, Pos p, Pos end) {
    return IsBig5Lead(byteAt(p)) && p + 1 < end && IsBig5Trail(byteAt(p + 1)) ? 2 : 1;
}

class Measure {
public:
    Measure() = default;
    virtual ~Measure() = default;
    // bytes points at one character: one byte, or a Big5 lead and trail (length 2).
    virtual int CharWidth(const unsigned char* bytes, int length) const = 0;
    // True when every character is as wide as its byte count; lets layout skip the calls.
    bool IsFixedPitch() const { return fixedPitch_; }
    // The width of a single-byte character: from the measure's table when it keeps one, which
    // spares layout a virtual call per byte.
    int SingleWidth(unsigned char b) const {
        if (singleByteWidths_) return singleByteWidths_[b];
        return fixedPitch_ ? 1 : CharWidth(&b, 1);
    }
    // The distance between tab stops, 0 when a TAB is a character like the others.
    int TabStop() const { return tabStop_; }
    // How far a character moves the pen when it starts `used` units into its line: a TAB goes
    // to the next tab stop.
    int Advance(const unsigned char* bytes, int length, Pos used) const {
        if (length == 2) return CharWidth(bytes, 2);
        if (bytes[0] == '\t' && tabStop_ > 0) return tabStop_ - static_cast<int>(used % tabStop_);
        return SingleWidth(bytes[0]);
    }

protected:
    explicit Measure(bool fixedPitch) : fixedPitch_(fixedPitch) {}
    void SetSingleByteWidths(const int* widths) { singleByteWidths_ = widths; }
    void SetTabStop(int distance) { tabStop_ = distance > 0 ? distance : 0; }

private:
    bool fixedPitch_ = false;
    const int* singleByteWidths_ = nullptr;
    int tabStop_ = 0;
};

// One unit per single-byte character, two per double-byte one: for tests, tools and benchmarks.
class FixedPitchMeasure final : public Measure {
public:
    FixedPitchMeasure() : Measure(true) {}
    int CharWidth(const unsigned char*, int length) const override { return length; }
};

}  // namespace bytefold
