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
