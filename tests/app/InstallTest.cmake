# Runs with cmake -P: installs the built program into a folder whose name holds a space, a quote
# and a percent sign, then checks the desktop entry: valid for desktop-file-validate, the file
# passed on with %f, plain text files offered, the program and icon named by absolute place.
# Expects BUILD_DIR and WORK_DIR.
set(prefix "${WORK_DIR}/install test/it's 100% here")
file(REMOVE_RECURSE "${WORK_DIR}/install test")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(name lapimervan lapimervan.png lapimervan.desktop)
    if(NOT EXISTS "${prefix}/${name}")
        message(FATAL_ERROR "not installed: ${name}")
    endif()
endforeach()

set(entry "${prefix}/lapimervan.desktop")
find_program(VALIDATE desktop-file-validate REQUIRED)
execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT "${out}" STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: ${rc}\n${out}")
endif()

file(READ "${entry}" text)
set(program "${prefix}/lapimervan")
string(REPLACE "%" "%%" program "${program}")
foreach(want "\nExec=\"${program}\" %f\n" "\nMimeType=text/plain;\n"
        "\nIcon=${prefix}/lapimervan.png\n")
    string(FIND "${text}" "${want}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "missing line: ${want}entry:\n${text}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}/install test")
