// LED driver: read-modify-write of the LED bits only, so the other pins of port F (the
// push-button on GPF0 above all) keep their settings.
#include "LEDTEST.h"

#include "s3c2410.h"

void Led_Init(void) {
  GPFCON = (GPFCON & ~0xFF00u) | 0x5500u;  // GPF4-GPF7 outputs
  GPFUP = GPFUP | 0xF0u;                   // their pull-ups off
}

void Led_Display(int data) {
  unsigned dark = ~static_cast<unsigned>(data) & 0xFu;  // a low pin lights its LED
  GPFDAT = (GPFDAT & ~0xF0u) | (dark << 4);
}

void Led_DisplayAll(void) {
  Led_Init();
  GPFDAT = GPFDAT & ~0xF0u;
}
