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

// One unit is 400 empty loop passes, however long they take on this core.
void Delay(int time) {
  for (; time > 0; --time) {
    Spin(400);
  }
}
