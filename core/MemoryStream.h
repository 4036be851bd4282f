// TMemoryStream: the whole of one file in memory (where it lies, or a copy), owned until the stream is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/Position.h"

namespace bytefold {

class TMemoryStream {
public:
    // How much the load reads and searches at a time, through the file's descriptor.
    static constexpr Pos kScanBlock = Pos{1} << 20;

    TMemoryStream() = default;
    // Reads in blocks of `scanBlock` bytes (at least one) instead: a small file then meets as many
    // block edges as a big one.
    explicit TMemoryStream(Pos scanBlock) : scanBlock_(scanBlock > 0 ? scanBlock : kScanBlock) {}
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    // Loads the named regular file whole, read-only, refusing it while another process has it
    // open for writing as far as Linux lets us know (EFOpenError). Where we hold a read lease on
    // it, its bytes are mapped where they lie and stay as they were at the load while anyone holds
    // them (see MappedFile), and only read through the descriptor up to the first zero byte, so
    // that no page of the mapping is touched before the view shows it; elsewhere they are copied.
    // The reads run on up to two threads of the load's own while the calling thread tells the
    // load's progress (CurrentLoadProgress) every few milliseconds. EReadError when fewer bytes
    // arrive than its size or the file changed while it was read (its size, modification or
    // change time differ after the read); EStreamError when the memory can't be had; EAbort when
    // the load's progress says stop.
    void LoadFromFile(const std::string& fileName);
    void Clear();

    Pos Size() const { return size_; }
    // How many bytes come before the first zero byte (Size() when there is none), found in the
    // same pass as the load: a second pass over a big file costs as much again.
    Pos BytesBeforeZero() const { return beforeZero_; }
    const void* Memory() const { return memory_.get(); }
    // The memory, kept alive for as long as the caller holds it, after the stream is gone too:
    // a view can show a whole file without a copy of it.
    std::shared_ptr<const void> Share() const { return memory_; }
    // Whether the bytes are the file's own pages rather than a copy.
    bool Mapped() const { return mapped_; }

    // Throws std::logic_error naming what is broken: memory held for any bytes, and
    // BytesBeforeZero at the first zero byte or at the end.
    void Check() const;

private:
    Pos scanBlock_ = kScanBlock;
    std::shared_ptr<const void> memory_;
    Pos size_ = 0;
    Pos beforeZero_ = 0;
    bool mapped_ = false;
};

}  // namespace bytefold
