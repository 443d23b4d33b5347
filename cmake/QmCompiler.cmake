# Compiler flags shared by every target of the project.
find_program(QM_CCACHE ccache)
if(QM_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QM_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QM_CCACHE})
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

add_library(qm_warnings INTERFACE)
target_compile_options(qm_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(QM_WERROR)
  target_compile_options(qm_warnings INTERFACE -Werror)
endif()

# Keep ccache hits across checkouts in different folders.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)

# Unity builds: a target's sources are compiled a batch at a time as one translation unit,
# so Asio, the TL headers and JSON are parsed and their templates instantiated once per
# batch rather than once per file, a fraction of the compile work. Names private to a
# source file therefore have to be unique within its target.
option(QM_UNITY_BUILD "Compile each target's sources in batches of one translation unit" ON)
set(QM_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch")
if(QM_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QM_UNITY_BATCH_SIZE})
  # GCC takes every file of a batch for a header and warns that a coroutine frame (external
  # linkage) holds a type of the file's anonymous namespace; each file is still in one
  # translation unit only, so nothing can clash.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()

# lld links the large test programs in a fraction of the default linker's time.
option(QM_LLD "Link with lld when the tool chain can" ON)
if(QM_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QM_HAVE_LLD)
  if(QM_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# How much debug information the objects carry, whatever the build type asks: "full" (as
# the build type says), "lines" (line tables only: file and line in backtraces and
# sanitizer reports, at a fraction of the compile and link time) or "none".
set(QM_DEBUG_INFO "full" CACHE STRING "Debug information: full, lines or none")
set_property(CACHE QM_DEBUG_INFO PROPERTY STRINGS full lines none)
if(QM_DEBUG_INFO STREQUAL "lines")
  add_compile_options(-g1)
elseif(QM_DEBUG_INFO STREQUAL "none")
  add_compile_options(-g0)
elseif(NOT QM_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "QM_DEBUG_INFO must be full, lines or none")
endif()

if(QM_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # clang 14 fails on the function-type check of coroutine frames ("Cannot represent a
  # difference across sections").
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fno-sanitize=function)
  endif()
elseif(QM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # GCC says that TSan does not see std::atomic_thread_fence. Asio orders the release of its
  # type-erased executors' reference count with one; the report that follows from it is
  # suppressed by name (tests/tsan.supp).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
elseif(NOT QM_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QM_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(QM_BUILD_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QM_BUILD_FUZZ needs clang")
endif()
if(QM_BUILD_FUZZ)
  # Coverage feedback from the code under test too, not only from the fuzz targets' own files.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
