#pragma once

#include <cstddef>

namespace vt
{
// A large block of zeroed memory straight from the system, outside the C library's heaps: its pages become
// resident only when written, and freeing it returns them at once, whichever thread frees it. For working
// buffers of hundreds of megabytes that would otherwise stay in a thread's heap after the work. Blocks of at least
// largePageBytes are mapped in large pages where the system offers them, so they become resident 2 MB at a time.
class ZeroedBlock
{
public:
    ZeroedBlock() = default;
    // Throws std::bad_alloc when the system refuses.
    explicit ZeroedBlock (size_t bytes);

    static constexpr size_t largePageBytes = 2u << 20;
    ~ZeroedBlock();
    ZeroedBlock (ZeroedBlock&& other) noexcept;
    ZeroedBlock& operator= (ZeroedBlock&& other) noexcept;
    ZeroedBlock (const ZeroedBlock&) = delete;
    ZeroedBlock& operator= (const ZeroedBlock&) = delete;

    void* data() const noexcept { return block; }
    size_t size() const noexcept { return bytes; }

private:
    void release() noexcept;

    void* block = nullptr;
    size_t bytes = 0;
};

// count zeroed values of T in a ZeroedBlock.
template <typename T>
struct ZeroedArray
{
    explicit ZeroedArray (size_t count) : memory (count * sizeof (T)), length (count) {}
    T* data() const noexcept { return static_cast<T*> (memory.data()); }
    T& operator[] (size_t i) const noexcept { return data()[i]; }
    size_t size() const noexcept { return length; }

    ZeroedBlock memory;
    size_t length;
};
} // namespace vt
