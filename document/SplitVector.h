// SplitVector: a growable array with a movable gap, so that runs of edits near one place move few elements.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "core/BigAlloc.h"
#include "core/Exceptions.h"

namespace bytefold {

template <class T>
class SplitVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using Pos = std::int64_t;

    SplitVector() = default;
    ~SplitVector() { BigFree(data_, static_cast<std::size_t>(capacity_) * sizeof(T)); }
    SplitVector(const SplitVector&) = delete;
    SplitVector& operator=(const SplitVector&) = delete;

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
        if (end <= gapStart_) return {data_ + from, count, nullptr, 0};
        if (from >= gapStart_) return {data_ + from + gapLength_, count, nullptr, 0};
        return {data_ + from, gapStart_ - from, data_ + gapStart_ + gapLength_, end - gapStart_};
    }

    void CopyOut(Pos from, Pos count, T* out) const {
        const Pieces p = Range(from, count);
        if (p.firstLength) std::memcpy(out, p.first, static_cast<std::size_t>(p.firstLength) * sizeof(T));
        if (p.secondLength) std::memcpy(out + p.firstLength, p.second, static_cast<std::size_t>(p.secondLength) * sizeof(T));
    }

    // Replaces [at, at + removed) with inserted elements, returning where the new ones go so the
    // caller can fill them (uninitialised until then).
    T* Replace(Pos at, Pos removed, Pos inserted) {
        MoveGapTo(at);
        gapLength_ += removed;  // the removed ones join the gap where they stand
        length_ -= removed;
        EnsureGap(inserted);
        T* out = data_ + gapStart_;
        gapStart_ += inserted;
        gapLength_ -= inserted;
        length_ += inserted;
        return out;
    }

    // A forward sweep of edits with the gap as its cursor: the elements from `read` on are the
    // ones not yet passed, and new ones are written at `write`. Between Begin and End nothing
    // else may touch the vector; positions before the sweep's start stay where they are.
    struct Sweep {
        T* write;
        const T* read;
        const T* end;
    };
    Sweep BeginSweep(Pos at) {
        MoveGapTo(at);
        return {data_ + gapStart_, data_ + gapStart_ + gapLength_, data_ + capacity_};
    }
    // Room for `needed` more writes; may move the storage, so it renews the sweep's pointers.
    void SweepRoom(Sweep& sweep, Pos needed) {
        if (sweep.read - sweep.write >= needed) return;
        EndSweep(sweep);
        EnsureGap(needed);
        sweep = {data_ + gapStart_, data_ + gapStart_ + gapLength_, data_ + capacity_};
    }
    void EndSweep(const Sweep& sweep) {
        gapStart_ = sweep.write - data_;
        gapLength_ = sweep.read - sweep.write;
        length_ = capacity_ - gapLength_;
    }

    void Assign(const T* values, Pos count) {
        Reset(count);
        if (count) std::memcpy(data_, values, static_cast<std::size_t>(count) * sizeof(T));
    }
    void AssignFill(T value, Pos count) {
        Reset(count);
        std::fill_n(data_, count, value);
    }
    void Clear() { Reset(0); }

    // Room for this many more elements without reallocating.
    void Reserve(Pos more) { EnsureGap(more); }

private:
    void Reset(Pos count) {
        // A fresh buffer of exactly the size asked for: the document usually grows after a load,
        // but by how much is unknown, and the growth below is amortised anyway.
        T* fresh = Allocate(count > 0 ? count : 1);
        BigFree(data_, static_cast<std::size_t>(capacity_) * sizeof(T));
        data_ = fresh;
        capacity_ = count > 0 ? count : 1;
        length_ = count;
        gapStart_ = count;
        gapLength_ = capacity_ - count;
    }

    void MoveGapTo(Pos p) {
        if (p == gapStart_) return;
        T* d = data_;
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
        void* grown = BigRealloc(data_, static_cast<std::size_t>(capacity_) * sizeof(T), static_cast<std::size_t>(newCapacity) * sizeof(T));
        if (!grown) throw EOutOfMemory(std::string(messages::OutOfMemory));
        data_ = static_cast<T*>(grown);
        // The elements after the gap go to the new end; the gap between widens.
        const Pos after = length_ - gapStart_;
        if (after) std::memmove(data_ + newCapacity - after, data_ + gapStart_ + gapLength_, static_cast<std::size_t>(after) * sizeof(T));
        capacity_ = newCapacity;
        gapLength_ = newCapacity - length_;
    }

    static T* Allocate(Pos count) {
        void* p = BigAlloc(static_cast<std::size_t>(count) * sizeof(T));
        if (!p) throw EOutOfMemory(std::string(messages::OutOfMemory));  // a view too big for memory is the user's error to see
        return static_cast<T*>(p);
    }

    T* data_ = nullptr;
    Pos capacity_ = 0;
    Pos length_ = 0;
    Pos gapStart_ = 0;
    Pos gapLength_ = 0;
};

}  // namespace bytefold
