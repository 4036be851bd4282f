// Measure: the width of one character of the document, in the view's units.
#pragma once

namespace bytefold {

// Big5 double-byte characters: a lead byte followed by a trail byte form one character.
inline constexpr bool IsBig5Lead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
inline constexpr bool IsBig5Trail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

class Measure {
public:
    Measure() = default;
    virtual ~Measure() = default;
    // bytes points at one character: one byte, or a Big5 lead and trail (length 2).
    virtual int CharWidth(const unsigned char* bytes, int length) const = 0;
    // True when every character is as wide as its byte count; lets layout skip the calls.
    bool IsFixedPitch() const { return fixedPitch_; }
    // No character is wider than this many units per byte of it (0: unknown). Lets layout see
    // that a short piece fits without measuring it.
    int MaxWidthPerByte() const { return fixedPitch_ ? 1 : maxWidthPerByte_; }
    // The widths of the 256 single-byte characters, when the measure keeps them in a table
    // (null when not): layout reads them there instead of calling CharWidth.
    const int* SingleByteWidths() const { return singleByteWidths_; }
    int SingleWidth(unsigned char b) const {
        if (singleByteWidths_) return singleByteWidths_[b];
        return fixedPitch_ ? 1 : CharWidth(&b, 1);
    }

protected:
    explicit Measure(bool fixedPitch) : fixedPitch_(fixedPitch) {}
    void SetMaxWidthPerByte(int units) { maxWidthPerByte_ = units; }
    void SetSingleByteWidths(const int* widths) { singleByteWidths_ = widths; }

private:
    bool fixedPitch_ = false;
    int maxWidthPerByte_ = 0;
    const int* singleByteWidths_ = nullptr;
};

// One unit per single-byte character, two per double-byte one: for tests, tools and benchmarks.
class FixedPitchMeasure final : public Measure {
public:
    FixedPitchMeasure() : Measure(true) {}
    int CharWidth(const unsigned char*, int length) const override { return length; }
};

}  // namespace bytefold
