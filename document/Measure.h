// Measure: what one character of the document is, and its width in the view's units.
#pragma once

#include "core/Position.h"

namespace bytefold {

// Big5 double-byte characters: a lead byte followed by a trail byte form one character.
inline constexpr bool IsBig5Lead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
inline constexpr bool IsBig5Trail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

// What one character is: how many bytes the character at q holds, b being its first byte. A Big5
// lead followed by a trail is one character of two bytes unless the pair would reach `limit` (the
// text's end or a block cut: a pair never straddles a cut); every other byte, a break's included,
// is a character of its own. Layout, painting, the caret and decoding all go by it; b comes read
// because the layout's loop has read it already.
template <class ByteAt>
int CharacterLength(unsigned char b, ByteAt&& byteAt, Pos q, Pos limit) {
    return IsBig5Lead(b) && q + 1 < limit && IsBig5Trail(byteAt(q + 1)) ? 2 : 1;
}

// The same for the character at p of a text that ends at `end`, its first byte not yet read.
template <class ByteAt>
int UnitLength(ByteAt&& byteAt, Pos p, Pos end) {
    return CharacterLength(byteAt(p), byteAt, p, end);
}

// The nearest position at or before p, and not before floor, where a character starts however
// the bytes before it are grouped: just after a byte that cannot lead a pair, which ends a
// character whether it stands alone or trails one. floor when every byte of [floor, p) may lead
// a pair: there the grouping depends on what comes before floor.
template <class ByteAt>
Pos LastCommonStart(ByteAt&& byteAt, Pos p, Pos floor) {
    while (p > floor && IsBig5Lead(byteAt(p - 1))) --p;
    return p;
}

// Its mirror: the first position at or after q, and before limit, where every grouping of the
// bytes starts a character, whatever came before: at a byte that cannot trail a pair, or after
// one that cannot lead one; limit when there is none.
template <class ByteAt>
Pos NextCommonStart(ByteAt&& byteAt, Pos q, Pos limit) {
    for (; q < limit; ++q) {
        const unsigned char b = byteAt(q);
        if (!IsBig5Trail(b)) return q;
        if (!IsBig5Lead(b)) return q + 1;
    }
    return limit;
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

// The same widths, measured one character at a time: the layout may not take the shortcuts a
// fixed pitch allows, so the fuzz targets drive both ways with one text.
class MeasuredFixedPitch final : public Measure {
public:
    int CharWidth(const unsigned char*, int length) const override { return length; }
};

}  // namespace bytefold
