// Two tasks and a fault chosen by the test before the run (FaultMode, written into memory):
// 1 - Grower recurses a little deeper every tick until its 256-word stack overflows into
//     Guard, which only takes the blow (the depth stops growing soon after);
// 2 - Grower writes through a null pointer, over the exception vectors. Sleeper only delays.
#include "arch_arm.h"
#include "os.h"

#define GROWER_STK 256
#define SLEEPER_STK 256

#define MAX_DEPTH 16

// Guard lies right below GrowerStk in this image (the test checks that it takes the blow).
extern "C" {
volatile INT32U FaultMode;
volatile INT32U Depth;
volatile INT32U *volatile NullPointer;
OS_STK SleeperStk[SLEEPER_STK];
OS_STK GrowerStk[GROWER_STK];
OS_STK Guard[GROWER_STK];

void Main(void);
}

// Each level keeps 16 words of its own on the stack.
static __attribute__((noinline)) INT32U Recurse(INT32U n) {
  volatile INT32U local[16];
  local[0] = n;
  return n == 0 ? local[0] : Recurse(n - 1) + local[0];
}

static void Grower(void *) {
  TimerStart();
  for (INT32U round = 0;; ++round) {
    OSTimeDly(1);
    if (FaultMode == 1) {
      Depth = round < MAX_DEPTH ? round : MAX_DEPTH;
      (void)Recurse(Depth);
    } else if (FaultMode == 2 && round == 2) {
      *NullPointer = 0xE7F000F0;
    }
  }
}

static void Sleeper(void *) {
  for (;;) OSTimeDly(3);
}

void Main(void) {
  SysInit();
  Guard[0] = 0;  // keeps Guard in the image
  OSInit();
  OSTaskCreate(Grower, nullptr, &GrowerStk[GROWER_STK - 1], 5);
  OSTaskCreate(Sleeper, nullptr, &SleeperStk[SLEEPER_STK - 1], 6);
  OSStart();
}
