# Installs the build into PREFIX and runs the installed tools from there.
# Arguments: BUILD_DIR, PREFIX, VERSION.

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${out}${err}")
endif()

function(expect_run name expected_rc expected_out_regex)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
    WORKING_DIRECTORY "${PREFIX}" TIMEOUT 30)
  if(NOT "${rc}" STREQUAL "${expected_rc}")
    message(FATAL_ERROR "${name}: exit ${rc}, expected ${expected_rc}\n${out}${err}")
  endif()
  if(NOT out MATCHES "${expected_out_regex}")
    message(FATAL_ERROR "${name}: output does not match '${expected_out_regex}':\n${out}")
  endif()
endfunction()

foreach(tool sarnmeter sarnfile sarnpoll sarn-meter-sim)
  set(exe "${PREFIX}/bin/${tool}")
  if(NOT EXISTS "${exe}")
    message(FATAL_ERROR "${tool} is not installed in ${PREFIX}/bin")
  endif()
  expect_run("${tool} --version" 0 "^${tool} ${VERSION}\n$" "${exe}" --version)
  expect_run("${tool} --help" 0 "^Usage: ${tool}" "${exe}" --help)
endforeach()

# The English texts are installed with the programs, where the lookup finds them.
if(NOT EXISTS "${PREFIX}/share/sarn/SarnRead.eng")
  message(FATAL_ERROR "the English language file is not installed in ${PREFIX}/share/sarn")
endif()

# The installed tools do their work, not only print texts.
expect_run("sarnmeter codes" 0 "10\\.0\\.103\\.255 +0A0067FF" "${PREFIX}/bin/sarnmeter" codes)
expect_run("sarnfile new" 0 "^$" "${PREFIX}/bin/sarnfile" new "${PREFIX}/t.sbd" --tcp 10.0.0.1:4001)
expect_run("sarnfile dump" 0 "\"tcpAddress\": \"10\\.0\\.0\\.1:4001\"" "${PREFIX}/bin/sarnfile" dump "${PREFIX}/t.sbd")
expect_run("sarnfile xlsx" 0 "^$" "${PREFIX}/bin/sarnfile" xlsx "${PREFIX}/t.sbd" load "${PREFIX}/t.xlsx")
file(READ "${PREFIX}/t.xlsx" zip_head LIMIT 4 HEX)
if(NOT zip_head STREQUAL "504b0304")
  message(FATAL_ERROR "sarnfile xlsx: ${PREFIX}/t.xlsx is no workbook (starts with ${zip_head})")
endif()
# The sample report templates of each language are found by their title beside
# the installed programs.
expect_run("sarnfile report" 0 "^$" "${PREFIX}/bin/sarnfile" report "${PREFIX}/t.sbd" "Месячная ведомость"
  --from 01.03.2024 --lang rus -o "${PREFIX}/m.html")
if(NOT EXISTS "${PREFIX}/m.html")
  message(FATAL_ERROR "sarnfile report wrote no ${PREFIX}/m.html")
endif()
expect_run("sarnfile report in English" 0 "^$" "${PREFIX}/bin/sarnfile" report "${PREFIX}/t.sbd"
  "Monthly statement" --from 01.03.2024 --lang eng -o "${PREFIX}/m-eng.html")
if(NOT EXISTS "${PREFIX}/m-eng.html")
  message(FATAL_ERROR "sarnfile report wrote no ${PREFIX}/m-eng.html")
endif()
expect_run("sarn-meter-sim refuses" 1 "^$" "${PREFIX}/bin/sarn-meter-sim" --pty --state "${PREFIX}/missing/state.json")
message(STATUS "installed tools run from ${PREFIX}")
