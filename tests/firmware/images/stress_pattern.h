// Register pattern of the stress image's checkers, shared by the image (stress_a.S) and the
// test that reads it back from saved frames. Register i of checker k (LR is i = 13) holds an
// 8-bit base shifted by an even amount, so it fits a CMP immediate, and distinct for every
// (k, i).
#ifndef STRESS_PATTERN_H
#define STRESS_PATTERN_H

#define STRESS_VALUE(k, i) ((((k) << 4) | (i)) << (2 * ((i) % 12)))

#endif
