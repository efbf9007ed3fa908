#pragma once

#include <cstddef>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define OVREL_HEAP_FROM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVREL_HEAP_FROM_ASAN 1
#endif
#endif

#ifdef OVREL_HEAP_FROM_ASAN
// From the sanitizer runtime (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ovrel::test {

// Bytes the process's heap holds right now (all threads), freed blocks not counted: what a
// memory bound is about, without the sanitizer's quarantine or the allocator's cached pages.
inline std::size_t heapInUse()
{
#ifdef OVREL_HEAP_FROM_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    // Blocks past the mmap threshold (a large buffer) are not in the arenas' count.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The highest heap use seen between construction and the last sample().
class HeapPeak
{
public:
    HeapPeak() : m_base(heapInUse()), m_peak(m_base) {}
    void sample()
    {
        const std::size_t now = heapInUse();
        if (now > m_peak)
            m_peak = now;
    }
    // Growth over the start, in bytes.
    std::size_t growth() const { return m_peak - m_base; }

private:
    std::size_t m_base;
    std::size_t m_peak;
};

} // namespace ovrel::test
