# Runs an example and compares what it prints with the expected text and its exit status with
# the expected one.
#   cmake -DPROGRAM=... [-DARG1=... -DARG2=...] -DEXPECTED=file -DSTATUS=n -P check_output.cmake
set(args)
foreach(n RANGE 1 9)
  if(DEFINED ARG${n})
    list(APPEND args "${ARG${n}}")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} ${args} OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE status)
file(READ ${EXPECTED} want)
if(NOT out STREQUAL want)
  message(FATAL_ERROR "${PROGRAM} printed:\n${out}\nexpected:\n${want}\nerrors:\n${err}")
endif()
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "${PROGRAM} ended with ${status}, expected ${STATUS}; errors:\n${err}")
endif()
