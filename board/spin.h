// A busy-wait of a given number of empty loop passes. The empty asm keeps the compiler from
// folding the loop away, so every pass really runs.
#ifndef SPIN_H
#define SPIN_H

inline void Spin(int iterations) {
  for (int i = 0; i < iterations; ++i) {
    __asm__ volatile("");
  }
}

#endif
