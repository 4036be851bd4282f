// SplitVector: a growable array with a movable gap, so that runs of edits near one place move few elements.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

namespace bytefold {

template <class T>
class SplitVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using Pos = std::int64_t;

    Pos Length() const { return length_; }
    Pos GapPosition() const { return gapStart_; }

    T At(Pos p) const { return p < gapStart_ ? data_[p] : data_[p + gapLength_]; }
    void Set(Pos p, T v) { (p < gapStart_ ? data_[p] : data_[p + gapLength_]) = v; }

    // The elements [from, from + count) in at most two contiguous pieces, in order.
    struct Pieces {
        const T* first;
        Pos firstLength;
        const T* second;
        Pos secondLength;
    };
    Pieces Range(Pos from, Pos count) const {
        const Pos end = from + count;
        if (end <= gapStart_) return {data_.get() + from, count, nullptr, 0};
        if (from >= gapStart_) return {data_.get() + from + gapLength_, count, nullptr, 0};
        return {data_.get() + from, gapStart_ - from, data_.get() + gapStart_ + gapLength_, end - gapStart_};
    }

    void CopyOut(Pos from, Pos count, T* out) const {
        const Pieces p = Range(from, count);
        std::memcpy(out, p.first, static_cast<std::size_t>(p.firstLength) * sizeof(T));
        if (p.secondLength) std::memcpy(out + p.firstLength, p.second, static_cast<std::size_t>(p.secondLength) * sizeof(T));
    }

    // Replaces [at, at + removed) with inserted elements, returning where the new ones go so the
    // caller can fill them (uninitialised until then).
    T* Replace(Pos at, Pos removed, Pos inserted) {
        MoveGapTo(at + removed);
        gapStart_ -= removed;
        gapLength_ += removed;
        length_ -= removed;
        EnsureGap(inserted);
        T* out = data_.get() + gapStart_;
        gapStart_ += inserted;
        gapLength_ -= inserted;
        length_ += inserted;
        return out;
    }

    void Assign(const T* values, Pos count) {
        Reset(count);
        if (count) std::memcpy(data_.get(), values, static_cast<std::size_t>(count) * sizeof(T));
    }
    void AssignFill(T value, Pos count) {
        Reset(count);
        std::fill_n(data_.get(), count, value);
    }
    void Clear() { Reset(0); }

    // Room for this many more elements without reallocating.
    void Reserve(Pos more) { EnsureGap(more); }

private:
    void Reset(Pos count) {
        // A fresh buffer of exactly the size asked for: the document usually grows after a load,
        // but by how much is unknown, and the growth below is amortised anyway.
        data_.reset(new T[static_cast<std::size_t>(count > 0 ? count : 1)]);
        capacity_ = count > 0 ? count : 1;
        length_ = count;
        gapStart_ = count;
        gapLength_ = capacity_ - count;
    }

    void MoveGapTo(Pos p) {
        if (p == gapStart_) return;
        T* d = data_.get();
        if (p < gapStart_) {
            std::memmove(d + p + gapLength_, d + p, static_cast<std::size_t>(gapStart_ - p) * sizeof(T));
        } else {
            std::memmove(d + gapStart_, d + gapStart_ + gapLength_, static_cast<std::size_t>(p - gapStart_) * sizeof(T));
        }
        gapStart_ = p;
    }

    void EnsureGap(Pos needed) {
        if (gapLength_ >= needed) return;
        const Pos newCapacity = std::max(length_ + needed, capacity_ + capacity_ / 2 + 16);
        std::unique_ptr<T[]> grown(new T[static_cast<std::size_t>(newCapacity)]);
        const Pos after = length_ - gapStart_;
        std::memcpy(grown.get(), data_.get(), static_cast<std::size_t>(gapStart_) * sizeof(T));
        std::memcpy(grown.get() + newCapacity - after, data_.get() + gapStart_ + gapLength_, static_cast<std::size_t>(after) * sizeof(T));
        data_ = std::move(grown);
        capacity_ = newCapacity;
        gapLength_ = newCapacity - length_;
    }

    std::unique_ptr<T[]> data_{new T[1]};
    Pos capacity_ = 1;
    Pos length_ = 0;
    Pos gapStart_ = 0;
    Pos gapLength_ = 1;
};

}  // namespace bytefold
