# Which folders of the source tree the firmware build adds. Besides the libraries every
# image links (kernel, port, board) and the image folders inside host-side parts, every
# top-level folder with a CMakeLists.txt is firmware, apart from the host-side ones named
# here: a folder of your own images is found without being listed anywhere. (A new
# host-side top-level folder belongs in HOST_ONLY_FOLDERS.)
set(FIRMWARE_LIBRARY_FOLDERS kernel port board)
set(HOST_ONLY_FOLDERS cmake hostport kernel_bench sim tests tools)
set(HOST_PART_IMAGE_FOLDERS tests/firmware/images kernel_bench/images kernel_bench/thread_metric)

# The top-level image folders, sorted. CONFIGURE_DEPENDS: a new folder reconfigures the
# build by itself.
function(firmware_image_folders out)
  file(GLOB lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*/CMakeLists.txt)
  set(folders)
  foreach(list ${lists})
    get_filename_component(dir ${list} DIRECTORY)
    if(NOT dir IN_LIST FIRMWARE_LIBRARY_FOLDERS AND NOT dir IN_LIST HOST_ONLY_FOLDERS)
      list(APPEND folders ${dir})
    endif()
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

function(collect_added_folders dir out)
  set(all ${dir})
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subs})
    collect_added_folders(${sub} nested)
    list(APPEND all ${nested})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Stops the configuration when a CMakeLists.txt that calls firmware_image() lies in a
# folder no CMakeLists.txt adds (a nested folder without add_subdirectory in its parent):
# its images would otherwise be skipped without a word. Looks in every top-level folder
# but the host-side ones and build trees.
function(check_image_folders)
  collect_added_folders(${CMAKE_SOURCE_DIR} added)
  file(GLOB tops LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/*)
  foreach(top ${tops})
    get_filename_component(name ${top} NAME)
    if(NOT IS_DIRECTORY ${top} OR name IN_LIST HOST_ONLY_FOLDERS OR name MATCHES "^\\."
       OR EXISTS ${top}/CMakeCache.txt)
      continue()
    endif()
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${top}/CMakeLists.txt)
    foreach(list ${lists})
      get_filename_component(dir ${list} DIRECTORY)
      if(dir IN_LIST added)
        continue()
      endif()
      file(STRINGS ${list} calls REGEX "^[ \t]*firmware_image[ \t]*\\(")
      if(calls)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
        get_filename_component(parent ${rel} DIRECTORY)
        get_filename_component(leaf ${rel} NAME)
        message(FATAL_ERROR "folder ${rel} has firmware images (firmware_image in its CMakeLists.txt) "
          "but is not part of the build: add add_subdirectory(${leaf}) to ${parent}/CMakeLists.txt, "
          "or move the folder to the top level")
      endif()
    endforeach()
  endforeach()
endfunction()
