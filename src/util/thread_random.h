#pragma once
// A small pseudo-random generator per thread, so that threads drawing names never disturb each
// other's sequences. It is the classic linear congruential generator of the C library on
// Windows (state * 214013 + 2531011, bits 16 to 30 drawn), so a given seed always gives the same
// sequence; each thread starts from seed 1 until it seeds its own.

namespace qj {

// Restarts the calling thread's sequence from `seed`.
void SeedThreadRandom(unsigned seed);

// The next number of the calling thread's sequence, from 0 to 32767.
int NextThreadRandom();

}  // namespace qj
