# QUELMCHK.exe /PORT=SIM /COUNT=n "S0\r": exit code 0, the device's reply on
# standard error, and on standard output exactly the first n bytes of a
# sole-channel run (binary: a text-mode stdout would turn 0A into 0D 0A).
set(count 4096)
set(out ${WORK}/quelmchk-stream.bin)
set(expected ${WORK}/expected-stream.bin)
execute_process(COMMAND ${EMULATOR} ${TOOL} /PORT=SIM /COUNT=${count} "S0\r"
  OUTPUT_FILE ${out} ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 90)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "QUELMCHK.exe ended with ${rc}; standard error:\n${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${EXPECTED} sole 0 0 ${count}
  OUTPUT_FILE ${expected} RESULT_VARIABLE rc TIMEOUT 90)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "the expected stream could not be made (${rc})")
endif()
file(SIZE ${out} got)
if(NOT got EQUAL count)
  message(FATAL_ERROR "QUELMCHK.exe wrote ${got} bytes, not ${count}; standard error:\n${err}")
endif()
file(SHA256 ${out} gotHash)
file(SHA256 ${expected} wantHash)
if(NOT gotHash STREQUAL wantHash)
  message(FATAL_ERROR "QUELMCHK.exe's bytes differ from the device model's stream")
endif()
message(STATUS "${count} bytes as the device sent them; standard error: ${err}")

# A reader that leaves early ends the run quietly, as on Linux: exit code 0.
find_program(HEAD head)
if(HEAD)
  execute_process(COMMAND ${EMULATOR} ${TOOL} /PORT=SIM "S0\r" COMMAND ${HEAD} -c 100
    OUTPUT_VARIABLE ignored ERROR_VARIABLE err RESULTS_VARIABLE codes TIMEOUT 90)
  list(GET codes 0 rc)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "QUELMCHK.exe ended with ${rc} when its reader left; standard error:\n${err}")
  endif()
endif()
