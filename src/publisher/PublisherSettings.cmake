# The publisher build settings of a deployment: their checks and the configuration unit made from
# them. Shared by the vendor library and its tests; every value stays quoted, since a stop code
# may hold a semicolon, a bracket, a quote or a backslash.

# Sets <out_var> to a message naming what is wrong, or to "" when all three values are usable.
function(lapimervan_check_publisher_settings scheme host code out_var)
    set(problems "")

    if(NOT ("${scheme}" STREQUAL "http" OR "${scheme}" STREQUAL "https"))
        string(APPEND problems
            "LAPIMERVAN_VENDOR_SCHEME must be http or https, not \"${scheme}\".\n")
    endif()

    # A host name of dot-separated labels or an IPv6 address in brackets, then an optional port.
    set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
    string(LENGTH "${host}" host_length)
    set(host_ok FALSE)
    if("${host}" MATCHES "^(${label}(\\.${label})*|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$"
       AND host_length LESS_EQUAL 260)
        set(host_ok TRUE)
        if("${host}" MATCHES ":([0-9]+)$")
            set(port "${CMAKE_MATCH_1}")
            string(LENGTH "${port}" port_length)
            if(port_length GREATER 5 OR port GREATER 65535 OR port LESS 1)
                set(host_ok FALSE)
            endif()
        endif()
    endif()
    if(NOT host_ok)
        string(APPEND problems
            "LAPIMERVAN_VENDOR_HOST must be a host name or address, optionally followed by "
            ":port (1-65535), with no scheme, path or spaces; not \"${host}\".\n")
    endif()

    # string(LENGTH) counts bytes, so a non-ASCII character fails both tests below.
    string(LENGTH "${code}" code_length)
    set(code_ok FALSE)
    if(code_length EQUAL 7)
        set(code_ok TRUE)
        foreach(i RANGE 6)
            string(SUBSTRING "${code}" ${i} 1 ch)
            string(HEX "${ch}" hex)
            math(EXPR c "0x${hex}")
            if(NOT ((c GREATER_EQUAL 33 AND c LESS_EQUAL 47) OR (c GREATER_EQUAL 58 AND c LESS_EQUAL 64)
                    OR (c GREATER_EQUAL 91 AND c LESS_EQUAL 96) OR (c GREATER_EQUAL 123 AND c LESS_EQUAL 126)))
                set(code_ok FALSE)
            endif()
        endforeach()
    endif()
    if(NOT code_ok)
        string(APPEND problems
            "LAPIMERVAN_STOP_CODE must be exactly seven printable ASCII punctuation characters, "
            "each one of !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ ; not \"${code}\" (${code_length} bytes).\n")
    endif()

    set(${out_var} "${problems}" PARENT_SCOPE)
endfunction()

# Checks the values (a configure error when one is wrong) and writes the configuration unit to
# <output>.
function(lapimervan_write_publisher_config scheme host code output)
    lapimervan_check_publisher_settings("${scheme}" "${host}" "${code}" problems)
    if(NOT "${problems}" STREQUAL "")
        message(FATAL_ERROR "Publisher build settings refused:\n${problems}")
    endif()
    # The stop code goes into the C++ text as character codes: nothing in it needs escaping.
    set(chars "")
    foreach(i RANGE 6)
        string(SUBSTRING "${code}" ${i} 1 ch)
        string(HEX "${ch}" hex)
        if(NOT "${chars}" STREQUAL "")
            string(APPEND chars ", ")
        endif()
        string(APPEND chars "0x${hex}")
    endforeach()
    set(LAPIMERVAN_VENDOR_SCHEME "${scheme}")
    set(LAPIMERVAN_VENDOR_HOST "${host}")
    set(LAPIMERVAN_STOP_CODE_CHARS "${chars}")
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/PublisherConfig.cpp.in" "${output}" @ONLY)
endfunction()
