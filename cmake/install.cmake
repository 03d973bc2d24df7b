# `cmake --install` lays out the libraries for programs built outside this tree: the headers of
# every package under include/ (by their path from the repository root, as the sources include
# them), the archives under lib/, and the CMake package `velmora` whose targets carry their usage
# requirements, so a program links the one library it uses:
#   find_package(velmora REQUIRED)
#   target_link_libraries(app PRIVATE velmora::pod_security_admission_policy)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELMORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmora)

# Installs one package's archive (into the export set) and its headers. Helpers only the tests
# include (test_util.h, testdata.h, ...) stay behind.
function(velmora_install_package target)
  install(TARGETS ${target} EXPORT velmoraTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  file(GLOB _headers LIST_DIRECTORIES false ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER _headers EXCLUDE REGEX "/(test_[^/]*|testdata)\\.h$")
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  install(FILES ${_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${_rel})
endfunction()

# The export set and the package files; called once, after every package is declared. The
# package's configuration file finds the same Debian libraries the build used and carries the
# build's choices a program must share: fmt compiled header-only in a release build, the
# sanitizer runtimes of a sanitizer build.
function(velmora_install_export)
  install(EXPORT velmoraTargets NAMESPACE velmora:: DESTINATION ${VELMORA_CMAKE_DIR})
  # platform_otel loads the OTLP export module at run time from <program>/../lib.
  if(TARGET velmora_otlp)
    install(TARGETS velmora_otlp LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  set(VELMORA_FMT_HEADER_ONLY OFF)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    set(VELMORA_FMT_HEADER_ONLY ON)
  endif()
  set(VELMORA_LINK_OPTIONS "")
  if(VELMORA_SANITIZE)
    set(VELMORA_LINK_OPTIONS "-fsanitize=address,undefined")
  elseif(VELMORA_TSAN)
    set(VELMORA_LINK_OPTIONS "-fsanitize=thread")
  endif()
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmoraConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/velmoraConfig.cmake
                                INSTALL_DESTINATION ${VELMORA_CMAKE_DIR})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/velmoraConfigVersion.cmake
                                   VERSION 0.1.0 COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/velmoraConfig.cmake
                ${CMAKE_BINARY_DIR}/velmoraConfigVersion.cmake
          DESTINATION ${VELMORA_CMAKE_DIR})
endfunction()
