# The outside tools of the host build, found once. The ARM tools assemble and link the
# simulator's test programs and the benchmark loop (size: the kernel benchmark's code
# size); qemu-arm is the reference of the differential test and the benchmark;
# gdb-multiarch drives the debugger tests; clang builds the fuzz targets. Each is optional:
# whatever needs a missing one is left out, and said so.
find_program(ARM_GCC arm-none-eabi-gcc)
find_program(ARM_AS arm-none-eabi-as)
find_program(ARM_LD arm-none-eabi-ld)
find_program(ARM_OBJCOPY arm-none-eabi-objcopy)
find_program(ARM_SIZE arm-none-eabi-size)
# readelf: the firmware test that reads the images' call-frame information.
find_program(ARM_READELF arm-none-eabi-readelf)
if(ARM_GCC AND ARM_AS AND ARM_LD AND ARM_OBJCOPY AND ARM_SIZE)
  set(ARM_TOOLS_FOUND TRUE)
else()
  set(ARM_TOOLS_FOUND FALSE)
  message(STATUS "arm-none-eabi tools not found: the simulator's ARM test programs, the tests "
                 "that run them and the benchmark are not built")
endif()

find_program(QEMU_ARM qemu-arm)
if(NOT QEMU_ARM)
  set(QEMU_ARM "")
  message(STATUS "qemu-arm not found: the differential test and the benchmark's comparison are skipped")
endif()

find_program(GDB_MULTIARCH gdb-multiarch)
if(NOT GDB_MULTIARCH)
  message(STATUS "gdb-multiarch not found: the tests that drive it (label gdb) are skipped")
endif()

# picocom, in a pseudo-terminal of `script`'s, is the terminal program of the serial line's test.
find_program(PICOCOM picocom)
find_program(SCRIPT script)
if(NOT PICOCOM OR NOT SCRIPT)
  set(PICOCOM "")
  message(STATUS "picocom or script not found: the serial line's test with picocom is skipped")
endif()

# clang++ builds the fuzz targets (sim/fuzz checks that it has libFuzzer).
find_program(CLANGXX clang++)
