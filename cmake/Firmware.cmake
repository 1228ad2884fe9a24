# Builds the ARM side of the tree as sub-builds with the cross toolchain, so one
# `cmake --build` makes the host tools and the firmware images alike. The images ship from
# the size-optimised build in <build>/firmware; a second, unoptimised build in
# <build>/firmware-O0 lets the port stress test prove that the context switches do not
# depend on how the compiler lays out the kernel's stack frames. A third, in
# <build>/firmware-thumb, compiles the C and C++ of every image as Thumb code (size-optimised
# too), for the same tests.
include(ExternalProject)

set(FIRMWARE_BINARY_DIR ${CMAKE_BINARY_DIR}/firmware)
set(FIRMWARE_O0_BINARY_DIR ${CMAKE_BINARY_DIR}/firmware-O0)
set(FIRMWARE_THUMB_BINARY_DIR ${CMAKE_BINARY_DIR}/firmware-thumb)

function(add_firmware_build target binary_dir build_type)
  ExternalProject_Add(${target}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${binary_dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
      -DCMAKE_BUILD_TYPE=${build_type}
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
      ${ARGN}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
endfunction()

# The size-optimised build also makes this kernel's Thread-Metric images (kernel_bench/thread_metric).
add_firmware_build(firmware ${FIRMWARE_BINARY_DIR} MinSizeRel -DTHREAD_METRIC_DIR=${THREAD_METRIC_DIR})
add_firmware_build(firmware-O0 ${FIRMWARE_O0_BINARY_DIR} Debug
  "-DCMAKE_C_FLAGS_DEBUG=-O0 -g" "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g")
add_firmware_build(firmware-thumb ${FIRMWARE_THUMB_BINARY_DIR} MinSizeRel -DFIRMWARE_THUMB=ON)

# What tools/demo.sh runs and no more (`cmake --build build --target demo`): the simulator and
# the demonstration image, not the other images, builds, tests and fuzzers.
if(BUILD_SIM)
  ExternalProject_Add_StepTargets(firmware configure)
  add_custom_target(demo COMMAND ${CMAKE_COMMAND} --build ${FIRMWARE_BINARY_DIR} --target latency USES_TERMINAL)
  add_dependencies(demo firmware-configure s3c2410-sim)
endif()

# The firmware build finds image folders by itself; checked on a scratch copy of the tree.
if(BUILD_TESTING)
  project_test(FirmwareBuild.ImageFoldersFoundOrNamed LAYER tools
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DWORK_DIR=${CMAKE_BINARY_DIR}/image-folders-test
            -P ${CMAKE_SOURCE_DIR}/cmake/tests/image_folders_test.cmake)
endif()
