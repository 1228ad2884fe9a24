// Register pattern of the stress image's checkers, shared by the image (stress_a.S) and the
// test that reads it back from saved frames. Register i of checker k (LR is i = 13) holds an
// 8-bit base shifted by an even amount, so it fits a CMP immediate, and distinct for every
// (k, i).
#ifndef STRESS_PATTERN_H
#define STRESS_PATTERN_H

#define STRESS_VALUE(k, i) ((((k) << 4) | (i)) << (2 * ((i) % 12)))

// Checker 4 runs in Thumb state, where only R0-R7 compare with an 8-bit immediate: they hold
// 0xA0 + i; R8-R12 and LR hold 32-bit values, distinct too.
#define STRESS_THUMB_CHECKER 4
#define STRESS_THUMB_LOW(i) (0xA0 + (i))
#define STRESS_THUMB_HIGH(i) (0x7E570000 + ((i) << 8) + (i))
#define STRESS_THUMB_VALUE(i) ((i) < 8 ? STRESS_THUMB_LOW(i) : STRESS_THUMB_HIGH(i))  // C++ only

#endif
