# Build helpers shared by every directory of the tree.
#
# Each leaf directory under src/ holds one subsystem library and its own CMakeLists.txt that calls
# mox_library(). A library takes the *.cpp files of its own directory plus dsp/*.cpp and
# dsp/x86/*.cpp; any other subdirectory is a library of its own. Files named *_ssse3.cpp,
# *_sse41.cpp and *_avx2.cpp (and only those) get the matching -m flags.

set(MOX_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# GCC 12 reports impossible sizes inside libstdc++'s vector and string copies that tests build
# (a known false positive); tests and test writers are compiled without those warnings.
set(MOX_TEST_WARNINGS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(MOX_TEST_WARNINGS -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

function(mox_simd_flags sources)
  foreach(src IN LISTS sources)
    if(src MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2")
    elseif(src MATCHES "_sse41\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse4.1")
    elseif(src MATCHES "_ssse3\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mssse3")
    endif()
  endforeach()
endfunction()

# mox_library(NAME <target> [DEPS <targets>...] [IN <MOXUTIL|QUABMAKE|KIVOPLW>...] [SOURCES extra...])
function(mox_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;IN;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/dsp/*.cpp)
  if(MOX_X86)
    file(GLOB x86 CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dsp/x86/*.cpp)
    list(APPEND srcs ${x86})
  endif()
  list(APPEND srcs ${ARG_SOURCES})
  mox_simd_flags("${srcs}")
  add_library(${ARG_NAME} STATIC ${srcs})
  target_include_directories(${ARG_NAME} PUBLIC ${MOX_ROOT}/include ${MOX_ROOT}/src)
  target_compile_definitions(${ARG_NAME} PRIVATE MOX_BUILDING_LIBRARY=1)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} Threads::Threads)
  if(ARG_NAME MATCHES "^mox_support_")
    target_compile_options(${ARG_NAME} PRIVATE ${MOX_TEST_WARNINGS})
  endif()
  foreach(d IN LISTS ARG_IN)
    set_property(GLOBAL APPEND PROPERTY MOX_${d}_PARTS ${ARG_NAME})
  endforeach()
endfunction()

# mox_program(NAME <exe> [LIBS ...]): a program from the *.cpp files of its directory.
function(mox_program)
  cmake_parse_arguments(ARG "" "NAME" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${ARG_NAME} ${srcs})
  target_include_directories(${ARG_NAME} PRIVATE ${MOX_ROOT}/include ${MOX_ROOT}/src)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} Threads::Threads)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# mox_test(NAME <name> [SOURCES ...] [LIBS ...]): a GoogleTest program; without SOURCES it takes
# the *.cpp files of the current directory. Each test case becomes a CTest test.
function(mox_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(test_${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(test_${ARG_NAME} PRIVATE ${MOX_ROOT}/include ${MOX_ROOT}/src ${MOX_ROOT}/tests)
  target_link_libraries(test_${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_options(test_${ARG_NAME} PRIVATE ${MOX_TEST_WARNINGS})
  gtest_discover_tests(test_${ARG_NAME} TEST_PREFIX "${ARG_NAME}." DISCOVERY_TIMEOUT 120
                       PROPERTIES ENVIRONMENT "MOXTOOLS_PROFILE=${CMAKE_BINARY_DIR}/test-profile.ini")
endfunction()

# mox_fuzz(NAME <name> SOURCE <file> [LIBS ...]): a fuzz target defining LLVMFuzzerTestOneInput.
# With MOX_FUZZ it links libFuzzer (and fuzz/sanitizers_on.cpp, which refuses to compile without
# ASan and UBSan); otherwise it links a replayer that runs the corpus/ folder next to the target and
# a fixed set of mutations of it, and that replay is a CTest test. Every one joins fuzz_targets.
function(mox_fuzz)
  cmake_parse_arguments(ARG "" "NAME;SOURCE" "LIBS" ${ARGN})
  set(exe fuzz_${ARG_NAME})
  if(MOX_FUZZ)
    add_executable(${exe} ${ARG_SOURCE} ${MOX_ROOT}/fuzz/sanitizers_on.cpp)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${exe} ${ARG_SOURCE} ${MOX_ROOT}/fuzz/replay_main.cpp)
  endif()
  target_include_directories(${exe} PRIVATE ${MOX_ROOT}/include ${MOX_ROOT}/src ${MOX_ROOT}/tests)
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} Threads::Threads)
  if(MOX_TESTS AND NOT MOX_FUZZ)
    add_test(NAME fuzz_replay.${ARG_NAME} COMMAND ${exe} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
  add_dependencies(fuzz_targets ${exe})
endfunction()

# mox_bench(NAME <name> [SOURCES ...] [LIBS ...]): a Google Benchmark program.
function(mox_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(bench_${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(bench_${ARG_NAME} PRIVATE ${MOX_ROOT}/include ${MOX_ROOT}/src ${MOX_ROOT}/tests)
  target_link_libraries(bench_${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(bench_${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# Adds every immediate subdirectory of <dir> that has a CMakeLists.txt.
function(mox_add_subdirectories dir)
  file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()
