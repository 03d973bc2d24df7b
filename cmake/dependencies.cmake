# Libraries come from Debian packages (scripts/install-deps installs them).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
# Release binaries compile fmt in (Debian ships it as a shared library only), so the init job is
# left with no shared C++ library and can carry the C++ runtime itself
# (cmd/velmora-init/CMakeLists.txt).
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  find_path(VELMORA_FMT_INCLUDE fmt/format-inl.h REQUIRED)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
else()
  find_package(fmt REQUIRED)
endif()
if(VELMORA_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELMORA_BENCH)
  find_package(benchmark REQUIRED)
endif()
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(OpenSSL 3 REQUIRED)
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()
if(NOT TARGET PkgConfig::RE2)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
endif()
if(NOT TARGET PkgConfig::ICU_UC)
  pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET GLOBAL icu-uc)
endif()
if(NOT TARGET PkgConfig::GMP)
  pkg_check_modules(GMP REQUIRED IMPORTED_TARGET GLOBAL gmp)
endif()
# Hashing of metric attribute sets (its functions are compiled inline; nothing is linked).
if(NOT TARGET PkgConfig::XXHASH)
  pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET GLOBAL libxxhash)
endif()
# OTLP export: the generated protobuf/gRPC code of platform/otel/otlp.
find_package(Protobuf REQUIRED)
if(NOT TARGET PkgConfig::GRPCPP)
  pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET GLOBAL grpc++)
endif()
find_program(VELMORA_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
# The local API server's protobuf OpenAPI v2 document: the public OpenAPIv2.proto (package
# openapi.v2), as Debian ships it.
find_file(VELMORA_OPENAPIV2_PROTO OpenAPIv2.proto
          PATHS /usr/share/gocode/src/github.com/googleapis/gnostic/openapiv2 NO_DEFAULT_PATH
          REQUIRED)

# Release binaries carry the C++ libraries that Debian also ships as archives (RE2, yaml-cpp, ICU)
# inside them: a process then maps only the parts it runs, laid out with its own code, instead
# of relocating and mapping each shared library whole (about 1 MB of the init job's memory).
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  find_library(VELMORA_RE2_ARCHIVE libre2.a)
  find_library(VELMORA_YAML_ARCHIVE libyaml-cpp.a)
  find_library(VELMORA_ICUUC_ARCHIVE libicuuc.a)
  find_library(VELMORA_ICUDATA_ARCHIVE libicudata.a)
  if(VELMORA_RE2_ARCHIVE)
    set_target_properties(PkgConfig::RE2 PROPERTIES
                          INTERFACE_LINK_LIBRARIES "${VELMORA_RE2_ARCHIVE};Threads::Threads")
  endif()
  if(VELMORA_YAML_ARCHIVE)
    get_target_property(_yaml_configs yaml-cpp IMPORTED_CONFIGURATIONS)
    foreach(config IN LISTS _yaml_configs)
      set_target_properties(yaml-cpp PROPERTIES IMPORTED_LOCATION_${config} ${VELMORA_YAML_ARCHIVE})
    endforeach()
  endif()
  if(VELMORA_ICUUC_ARCHIVE AND VELMORA_ICUDATA_ARCHIVE)
    set_target_properties(PkgConfig::ICU_UC PROPERTIES INTERFACE_LINK_LIBRARIES
      "${VELMORA_ICUUC_ARCHIVE};${VELMORA_ICUDATA_ARCHIVE};${CMAKE_DL_LIBS};m;Threads::Threads")
  endif()
endif()
