# Writes the build-info source from the checkout at SRC into OUT, touching OUT only when its text
# changes. The time is the commit's, so rebuilding the same commit changes nothing.
set(version "---")
set(hash "---")
set(time "---")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SRC}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} describe --tags --always --dirty
                  OUTPUT_VARIABLE v OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rv)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} rev-parse HEAD
                  OUTPUT_VARIABLE h OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rh)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} log -1 --format=%cI
                  OUTPUT_VARIABLE t OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rt)
  if(rv EQUAL 0 AND v)
    set(version "${v}")
  endif()
  if(rh EQUAL 0 AND h)
    set(hash "${h}")
  endif()
  if(rt EQUAL 0 AND t)
    set(time "${t}")
  endif()
endif()
set(text "// Generated at build time; do not edit.
#include \"platform/base/build_info.h\"
namespace velmora {
std::string_view BuildVersion() { return \"${version}\"; }
std::string_view BuildHash() { return \"${hash}\"; }
std::string_view BuildTime() { return \"${time}\"; }
}  // namespace velmora
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
