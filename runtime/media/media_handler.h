#pragma once
// The shape of the movie libraries' plain firmware handlers: the integer
// argument registers r3..r10, the result for r3.

#include <cstdint>

#define MEDIA_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

// Handlers that read fewer registers name the rest here.
#define MEDIA_UNUSED(...) media_unused(__VA_ARGS__)
template <typename... T>
inline void media_unused(const T&...)
{
}
