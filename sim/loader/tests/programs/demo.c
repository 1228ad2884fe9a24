// Test program: prints a greeting on UART0, then counts in a loop; each button press
// lights LED 0 and prints "press", each release darkens it.
#define REG(addr) (*(volatile unsigned *)(addr))
#define UTRSTAT0 REG(0x50000010)
#define UTXH0 (*(volatile unsigned char *)0x50000020)
#define GPFCON REG(0x56000050)
#define GPFDAT REG(0x56000054)
#define GPFUP REG(0x56000058)
#define GPHCON REG(0x56000070)

volatile unsigned counter;

static void put(const char *s) {
  for (; *s; ++s) {
    while (!(UTRSTAT0 & 2)) {
    }
    UTXH0 = (unsigned char)*s;
  }
}

void tick(void) { counter++; }

int main(void) {
  GPHCON = (GPHCON & ~0xFFu) | 0xAAu;  // GPH0-GPH3: nCTS0, nRTS0, TXD0, RXD0
  REG(0x50000000) = 3;   // ULCON0: 8N1
  REG(0x50000004) = 0x245;
  REG(0x50000028) = 5;   // UBRDIV0: 115200 baud from a 12 MHz PCLK
  GPFCON = (GPFCON & ~0xFF03u) | 0x5500u;  // GPF0 input, GPF4-7 outputs
  GPFUP &= ~1u;
  GPFDAT |= 0xF0u;       // LEDs dark
  put("hello\n");
  unsigned was_pressed = 0;
  for (;;) {
    tick();
    const unsigned pressed = !(GPFDAT & 1u);
    if (pressed != was_pressed) {
      was_pressed = pressed;
      if (pressed) {
        GPFDAT &= ~0x10u;
        put("press\n");
      } else {
        GPFDAT |= 0x10u;
      }
    }
  }
}
