# qm_unity_skip_generated(<target>): a unity batch names its files by their paths, so a
# source generated into the build folder would make its batch differ from one build folder
# to the next (the offline trial's and the packages' builds beside the test build), and
# the compiler cache could not serve it. Such sources are compiled on their own.
function(qm_unity_skip_generated target)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    string(FIND "${source}" "${CMAKE_BINARY_DIR}/" at)
    if(at EQUAL 0)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# qm_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Defines the static library qm_<name> for the folder src/<name>; its headers are
# included as "<name>/file.hpp" from src/.
# A folder that has only headers so far becomes an interface library.
function(qm_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    add_library(qm_${name} INTERFACE)
    target_include_directories(qm_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(qm_${name} INTERFACE ${ARG_PUBLIC_DEPS})
    return()
  endif()
  add_library(qm_${name} STATIC ${ARG_SOURCES})
  qm_unity_skip_generated(qm_${name})
  target_include_directories(qm_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qm_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE qm_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# qm_test(<name> SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable registered as one CTest test, run from the build folder.
function(qm_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  qm_unity_skip_generated(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main qm_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # A test program's own code is optimised only lightly, which takes a third less time to
  # compile; the code under test keeps the build's optimisation.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name} PRIVATE -Og)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  # Window tests run GTK and WebKit in the test program: the sanitizers are told what
  # those libraries do that is not the program's fault, and settings stay in memory.
  if("gui" IN_LIST ARG_LABELS)
    set(supp ${PROJECT_SOURCE_DIR}/tests/shell)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${supp}/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${supp}/ubsan.supp;GSETTINGS_BACKEND=memory")
  endif()
endfunction()

# qm_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program (not a test); shared
# helpers are included as "support/file.hpp" from bench/.
function(qm_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark qm_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# qm_fuzz(<name> SOURCES ... LIBS ...): a libFuzzer target, built only with QM_BUILD_FUZZ
# into <build>/fuzzers/; the aggregate target `fuzzers` builds them all. Seed inputs
# live in tests/fuzz/corpus/<name>/.
function(qm_fuzz name)
  if(NOT QM_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# qm_add_subfolders(): adds every sub-folder of the current folder that has a CMakeLists.txt.
function(qm_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
