// TMemoryStream: the whole of one file in memory, owned until the stream is destroyed.
#pragma once

#include <cstdint>
#include <string>

namespace bytefold {

class TMemoryStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() { Clear(); }
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    // Reads the named regular file whole, read-only, refusing it while another process has it
    // open for writing (EFOpenError); EReadError when fewer bytes arrive than its size;
    // EStreamError when the memory can't be had or the size does not fit 32 signed bits.
    void LoadFromFile(const std::string& fileName);
    void Clear();

    std::int32_t Size() const { return size_; }
    const void* Memory() const { return memory_; }

private:
    void* memory_ = nullptr;
    std::int32_t size_ = 0;
};

}  // namespace bytefold
