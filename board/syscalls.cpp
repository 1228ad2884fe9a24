// The C library's only operating-system hook that this firmware links: there is no heap, so
// any allocation the library tries fails at once (errno ENOMEM) instead of growing into the
// mode stacks.
#include <errno.h>
#include <stddef.h>

extern "C" void *_sbrk(ptrdiff_t) {
  errno = ENOMEM;
  return reinterpret_cast<void *>(-1);
}
