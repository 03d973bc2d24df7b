# Shared compile settings and the one helper every package folder uses.

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# Source paths relative to the repository, so log callers read "pkg/logging/logger.cpp:12"
# and a clone in another folder still hits the compiler cache.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
# Ninja names sources relative to a build directory inside the checkout ("../../pkg/x.cpp").
file(RELATIVE_PATH _velmora_src_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
if(_velmora_src_from_build)
  add_compile_options(-ffile-prefix-map=${_velmora_src_from_build}/=)
endif()

# lld links a sanitizer test binary in a quarter of the time GNU ld takes, and orders the init
# job's functions in the release build (cmd/velmora-init/CMakeLists.txt). GNU ld serves where it
# is missing. -B points GCC at this lld rather than an older one on the path.
find_program(VELMORA_LLD ld.lld PATHS /usr/lib/llvm-16/bin NO_DEFAULT_PATH)
if(VELMORA_LLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  cmake_path(GET VELMORA_LLD PARENT_PATH _velmora_lld_dir)
  add_link_options(-B${_velmora_lld_dir} -fuse-ld=lld)
else()
  set(VELMORA_LLD "")
endif()

# Release binaries keep only the functions and data something reaches: the packages' combined
# sources would otherwise bring whole batches along. Relative relocations are packed, so a
# process start reads a few kilobytes of them instead of a few hundred.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections -Wl,-z,pack-relative-relocs)
endif()

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(VELMORA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Each package compiles as a few combined sources: the headers most files share (the JSON library,
# the field tables, GoogleTest) are then parsed and their templates instantiated once per batch
# instead of once per file, which more than halves a cold build.
option(VELMORA_UNITY "Compile each package as combined sources" ON)
if(VELMORA_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/standalone.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/install.cmake)

# velmora_package(<target> [SOURCES ...] [DEPS ...] [TESTS ...] [TEST_DEPS ...] [TEST_LABELS ...])
# Declares the static library of one package folder and, when tests are on, its test executable
# <target>_test registered with CTest. A package without sources is an INTERFACE library.
function(velmora_package target)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;TESTS;TEST_DEPS;TEST_LABELS" ${ARGN})
  foreach(src IN LISTS P_SOURCES P_TESTS)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE abs)
    cmake_path(RELATIVE_PATH abs BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE rel)
    if(rel IN_LIST VELMORA_STANDALONE_SOURCES)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  # Headers are included by their path from the repository root, in the tree and once installed.
  if(P_SOURCES)
    add_library(${target} STATIC ${P_SOURCES})
    set(_scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(${target} ${_scope} $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} ${_scope} ${P_DEPS})
  # The name a program outside the build links (find_package(velmora)); the examples use it too.
  add_library(velmora::${target} ALIAS ${target})
  velmora_install_package(${target})
  if(VELMORA_TESTS AND P_TESTS)
    add_executable(${target}_test ${P_TESTS})
    target_link_libraries(${target}_test PRIVATE ${target} ${P_TEST_DEPS} GTest::gtest GTest::gmock
                          GTest::gtest_main)
    set(_props)
    if(P_TEST_LABELS)
      set(_props PROPERTIES LABELS "${P_TEST_LABELS}")
    endif()
    gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} ${_props})
  endif()
endfunction()
