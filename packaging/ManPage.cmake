# Writes the manual page cueboard(1): runs PROGRAM --help, turns its text into roff with
# CONVERTER (an awk program) and puts that where TEMPLATE says @HELP@; then a gzip copy
# beside it. Run with cmake -P; PROGRAM, CONVERTER, TEMPLATE, OUTPUT, VERSION and DATE
# are given with -D.
foreach(name PROGRAM CONVERTER TEMPLATE OUTPUT VERSION DATE)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "ManPage.cmake needs -D${name}=...")
  endif()
endforeach()

# A sanitizer build's leak check has nothing to say about a program that prints and ends.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
set(ENV{LC_ALL} "C.UTF-8")
execute_process(COMMAND ${PROGRAM} --help
  COMMAND awk -f ${CONVERTER}
  OUTPUT_VARIABLE HELP RESULTS_VARIABLE results)
foreach(result IN LISTS results)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help | awk -f ${CONVERTER} failed: ${results}")
  endif()
endforeach()
if(NOT HELP MATCHES "\\.SH SYNOPSIS" OR NOT HELP MATCHES "\\.SH COMMANDS"
   OR NOT HELP MATCHES "\\.SH OPTIONS" OR NOT HELP MATCHES "\\.SH \"EXIT STATUS\"")
  message(FATAL_ERROR "cueboard --help no longer has the parts the manual page is made of "
    "(Usage:, Commands:, Options:, Exit status:); see ${CONVERTER}")
endif()
string(STRIP "${HELP}" HELP)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
execute_process(COMMAND gzip -9 -n -f -k ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
