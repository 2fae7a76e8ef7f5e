# lapimervan_add_manifest(<target>): embeds the application manifest (windows/lapimervan.manifest:
# long paths, Windows 10 and 11, Common Controls 6) into a Windows executable. Every program and
# tool that goes into bin/ gets it; elsewhere this does nothing.
set(LAPIMERVAN_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/lapimervan.manifest)
# Resource 1 of type 24 (RT_MANIFEST): the manifest that the system reads as it starts a program.
set(LAPIMERVAN_MANIFEST_RC ${CMAKE_BINARY_DIR}/manifest/lapimervan-manifest.rc)
if(WIN32)
    file(CONFIGURE OUTPUT ${LAPIMERVAN_MANIFEST_RC} CONTENT "1 24 \"${LAPIMERVAN_MANIFEST}\"\n")
endif()

function(lapimervan_add_manifest target)
    if(NOT WIN32)
        return()
    endif()
    target_sources(${target} PRIVATE ${LAPIMERVAN_MANIFEST_RC})
    set_source_files_properties(${LAPIMERVAN_MANIFEST_RC} TARGET_DIRECTORY ${target}
        PROPERTIES OBJECT_DEPENDS ${LAPIMERVAN_MANIFEST})
endfunction()
