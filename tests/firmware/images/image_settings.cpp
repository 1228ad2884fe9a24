// An image whose compile settings are given to the image target itself
// (target_compile_definitions, _options, _include_directories in CMakeLists.txt): each
// leaves its value in ImageSettings, 0 where it did not reach this source.
#if __has_include("image_setting.h")
#include "image_setting.h"
#else
#define IMAGE_INCLUDED 0
#endif
#ifndef IMAGE_DEFINITION
#define IMAGE_DEFINITION 0
#endif
#ifndef IMAGE_OPTION
#define IMAGE_OPTION 0
#endif

extern "C" {
volatile unsigned ImageSettings[3] = {IMAGE_DEFINITION, IMAGE_OPTION, IMAGE_INCLUDED};

void Main(void) {
  for (;;) (void)ImageSettings[0];  // keeps the words in the image
}
}
