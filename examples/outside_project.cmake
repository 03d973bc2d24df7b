# What a user outside this tree does: install the libraries, then configure and build an example
# as a project of its own that finds them with find_package, and run it.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=<examples> -DWORK_DIR=... -DCXX=... -DBUILD_TYPE=...
#         [-DLAUNCHER=ccache] -P outside_project.cmake
# The install keeps files that did not change, so a second run copies next to nothing.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${status}):\n${out}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(launcher)
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
# A directory outside the tree the libraries were built from, as a user's would be.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    ${launcher})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --target example_pod_security)
run(${CMAKE_COMMAND} -DPROGRAM=${WORK_DIR}/build/example_pod_security
    -DARG1=${SOURCE_DIR}/testdata/pod.json -DEXPECTED=${SOURCE_DIR}/testdata/pod_security.out
    -DSTATUS=1 -P ${SOURCE_DIR}/check_output.cmake)
