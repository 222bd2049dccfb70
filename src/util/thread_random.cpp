/*
 * One multiply-add per draw on a thread_local state, so only the calling thread's sequence
 * advances.
 */
#include "util/thread_random.h"

#include <cstdint>

namespace qj {
namespace {

thread_local std::uint32_t tState = 1;

}  // namespace

void SeedThreadRandom(unsigned seed) {
    tState = seed;
}

int NextThreadRandom() {
    tState = tState * 214013u + 2531011u;
    return static_cast<int>((tState >> 16) & 0x7FFF);
}

}  // namespace qj
