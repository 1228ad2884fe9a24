# Configures the firmware build of a scratch copy of the tree (no compiling) and checks which
# image folders it takes: a new top-level folder is built without being listed anywhere, a
# copy of it whose image keeps its name stops the configuration, naming both folders, and
# so does a nested one that nothing adds, naming the folder.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -P image_folders_test.cmake
foreach(var SOURCE_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# The firmware build's fixed folders, and none of the top-level image folders.
include(${SOURCE_DIR}/cmake/ImageFolders.cmake)
set(tree ${WORK_DIR}/tree)
file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/cmake DESTINATION ${tree})
foreach(dir ${FIRMWARE_LIBRARY_FOLDERS} ${HOST_PART_IMAGE_FOLDERS})
  get_filename_component(parent ${tree}/${dir} DIRECTORY)
  file(COPY ${SOURCE_DIR}/${dir} DESTINATION ${parent})
endforeach()
file(WRITE ${tree}/mine/CMakeLists.txt "firmware_image(mine main.cpp)\n")
file(WRITE ${tree}/mine/main.cpp "extern \"C\" void Main(void) {}\n")

function(configure expect_success out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${WORK_DIR}/build -G Ninja
            -DCMAKE_TOOLCHAIN_FILE=${tree}/cmake/arm-none-eabi.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expect_success AND NOT status EQUAL 0)
    message(FATAL_ERROR "configuration failed:\n${output}")
  elseif(NOT expect_success AND status EQUAL 0)
    message(FATAL_ERROR "configuration succeeded with an unreachable image folder:\n${output}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

configure(TRUE output)
file(READ ${WORK_DIR}/build/build.ninja ninja)
if(NOT ninja MATCHES "mine/mine\\.elf")
  message(FATAL_ERROR "the top-level folder mine/ was not built")
endif()

# A copied folder whose image keeps its name: refused, naming both folders.
file(COPY ${tree}/mine/ DESTINATION ${tree}/copy)
configure(FALSE output)
string(REGEX REPLACE "[ \n]+" " " output "${output}")
if(NOT output MATCHES "firmware_image\\(mine\\) in [^ ]*/(mine|copy): [^ ]*/(mine|copy) has an image of that name already")
  message(FATAL_ERROR "the clash does not name the folders:\n${output}")
endif()
file(REMOVE_RECURSE ${tree}/copy)

file(WRITE ${tree}/mine/deeper/CMakeLists.txt "firmware_image(deeper ../main.cpp)\n")
configure(FALSE output)
string(REGEX REPLACE "[ \n]+" " " output "${output}")
if(NOT output MATCHES "folder mine/deeper has firmware images .* add add_subdirectory\\(deeper\\) to mine/CMakeLists.txt")
  message(FATAL_ERROR "the refusal does not name the folder:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
