// Clock dividers and PLL: whole-word writes; nothing waits for the PLL to lock, since the
// lock time programmed at reset holds the core off by itself.
#include "clock.h"

#include "s3c2410.h"
#include "spin.h"

void ChangeClockDivider(int hdivn, int pdivn) {
  CLKDIVN = (static_cast<unsigned>(hdivn) << 1) | static_cast<unsigned>(pdivn);
}

void ChangeMPllValue(int mdiv, int pdiv, int sdiv) {
  MPLLCON = (static_cast<unsigned>(mdiv) << 12) | (static_cast<unsigned>(pdiv) << 4) |
            static_cast<unsigned>(sdiv);
}

// CP15 is reached only from ARM state: ARM code in a Thumb build too.
__attribute__((target("arm"))) void AsyncBusMode() {
  unsigned control;
  asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(control));
  control |= 0xC0000000u;
  asm volatile("mcr p15, 0, %0, c1, c0, 0" : : "r"(control));
}

// One unit is 400 empty loop passes, however long they take on this core.
void Delay(int time) {
  for (; time > 0; --time) {
    Spin(400);
  }
}
