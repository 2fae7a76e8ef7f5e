# Run by `cmake --install`: writes the desktop entry of the installed program folder. The program
# keeps its files beside itself, so the folder is portable and the entry names the program and
# its icon by their absolute installed places. Expects DESKTOP_TEMPLATE, DESKTOP_PROGRAM and
# DESKTOP_ICON_FILE (file names inside the folder).

# A relative prefix is taken from the folder the install runs in.
file(REAL_PATH "${CMAKE_INSTALL_PREFIX}" folder BASE_DIRECTORY "$ENV{PWD}")

# A string value of the entry: backslashes escaped.
function(desktop_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The program as one quoted argument of Exec: inside the quotes ", `, $ and \ take a backslash,
# then the whole is a string value, and % stands for a field code unless doubled.
function(desktop_exec out program)
    string(REPLACE "\\" "\\\\" program "${program}")
    string(REPLACE "\"" "\\\"" program "${program}")
    string(REPLACE "`" "\\`" program "${program}")
    string(REPLACE "$" "\\$" program "${program}")
    desktop_string(program "${program}")
    string(REPLACE "%" "%%" program "${program}")
    set(${out} "\"${program}\"" PARENT_SCOPE)
endfunction()

desktop_exec(DESKTOP_EXEC "${folder}/${DESKTOP_PROGRAM}")
desktop_string(DESKTOP_PATH "${folder}")
desktop_string(DESKTOP_ICON "${folder}/${DESKTOP_ICON_FILE}")

set(entry "$ENV{DESTDIR}${folder}/lapimervan.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${DESKTOP_TEMPLATE}" "${entry}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
