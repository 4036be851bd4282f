// TMemoryStream: the whole of one file in memory, owned until the stream is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace bytefold {

class TMemoryStream {
public:
    TMemoryStream() = default;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    // Reads the named regular file whole, read-only, refusing it while another process has it
    // open for writing as far as Linux lets us know (EFOpenError); EReadError when fewer bytes
    // arrive than its size or the file changed while it was read (its size, modification or
    // change time differ after the read); EStreamError when the memory can't be had or the size
    // does not fit 32 signed bits.
    void LoadFromFile(const std::string& fileName);
    void Clear();

    std::int32_t Size() const { return size_; }
    // How many bytes come before the first zero byte (Size() when there is none), found while
    // each block was still fresh in the cache: a second pass over a big file costs as much again.
    std::int32_t BytesBeforeZero() const { return beforeZero_; }
    const void* Memory() const { return memory_.get(); }
    // The memory, kept alive for as long as the caller holds it, after the stream is gone too:
    // a view can show a whole file without a copy of it.
    std::shared_ptr<const void> Share() const { return memory_; }

    // Throws std::logic_error naming what is broken: memory held for any bytes, and
    // BytesBeforeZero at the first zero byte or at the end.
    void Check() const;

private:
    std::shared_ptr<void> memory_;
    std::int32_t size_ = 0;
    std::int32_t beforeZero_ = 0;
};

}  // namespace bytefold
