# The Debian package (LAPIMERVAN_PACKAGE): the program, the command and the bench tool in /usr/bin,
# the desktop entry, the AppStream metadata, the icon theme's icons, the manual pages, the
# command's bash completion, the copyright and the changelog, made into a .deb by CPack
# (scripts/package).
include(GNUInstallDirs)

# The application id is the project's reverse domain; the package is maintained by the team.
set(LAPIMERVAN_APP_ID jp.lapimervan.lapimervan)
set(LAPIMERVAN_MAINTAINER "Lapimervan Team <team@lapimervan.jp>")

set(here ${CMAKE_CURRENT_LIST_DIR})
set(generated ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${generated})

install(TARGETS lapimervan lapimervan-cli lapimervan-bench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The portable install's desktop entry, naming the program and its icon by name: the program
# chooses its folder itself, so there is no working folder.
set(DESKTOP_EXEC lapimervan)
set(DESKTOP_ICON ${LAPIMERVAN_APP_ID})
set(DESKTOP_PATH "")
configure_file(${PROJECT_SOURCE_DIR}/src/app/lapimervan.desktop.in ${generated}/entry.desktop @ONLY)
file(READ ${generated}/entry.desktop entry)
string(REPLACE "\nPath=\n" "\n" entry "${entry}")
file(CONFIGURE OUTPUT ${generated}/${LAPIMERVAN_APP_ID}.desktop CONTENT "${entry}")
install(FILES ${generated}/${LAPIMERVAN_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${here}/lapimervan.metainfo.xml.in
               ${generated}/${LAPIMERVAN_APP_ID}.metainfo.xml @ONLY)
install(FILES ${generated}/${LAPIMERVAN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

foreach(size 16 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/src/gui/icons/lapimervan${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${LAPIMERVAN_APP_ID}.png)
endforeach()

# Manual pages and the changelog compressed as Debian wants them: best compression, no name or
# time stamp inside.
function(install_gzipped source destination name)
    set(VERSION ${PROJECT_VERSION})
    configure_file(${source} ${generated}/${destination}/${name} @ONLY)
    execute_process(COMMAND gzip -9nf ${generated}/${destination}/${name}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${name}: ${rc}")
    endif()
    install(FILES ${generated}/${destination}/${name}.gz DESTINATION ${destination})
endfunction()
install_gzipped(${here}/man/lapimervan.1 ${CMAKE_INSTALL_MANDIR}/man1 lapimervan.1)
install_gzipped(${here}/man/ja/lapimervan.1 ${CMAKE_INSTALL_MANDIR}/ja/man1 lapimervan.1)
install_gzipped(${here}/man/lapimervan-cli.1 ${CMAKE_INSTALL_MANDIR}/man1 lapimervan-cli.1)
install_gzipped(${here}/man/ja/lapimervan-cli.1 ${CMAKE_INSTALL_MANDIR}/ja/man1 lapimervan-cli.1)
install_gzipped(${here}/man/lapimervan-bench.1 ${CMAKE_INSTALL_MANDIR}/man1 lapimervan-bench.1)
install(FILES ${here}/bash-completion/lapimervan-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install_gzipped(${here}/changelog ${CMAKE_INSTALL_DOCDIR} changelog)
install(FILES ${here}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lapimervan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT ${LAPIMERVAN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LAPIMERVAN_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove duplicate lines from a text file")
set(CPACK_PACKAGE_DESCRIPTION
"ラピコットメルヴァーン is a Japanese-language desktop tool that removes
duplicate lines from a text file. It keeps the first occurrence of every
distinct non-empty line in the order of first appearance, drops empty lines
and later repeats, and saves the result as DataFile<N>.txt in a folder of
the user's own in the documents folder. An option first unifies every line
break to CR LF.

At every start it reads one page from its publisher's web server, which may
carry a notice. The package also holds lapimervan-cli, the same filter as a
command for scripts and pipelines (standard input and output, several inputs,
exclude lists, removed lines, lines equal but for case, width or spaces), and
the bench tool lapimervan-bench.")
# The libraries it links, found by dpkg-shlibdeps, and what it loads by name at run time: Qt's
# Japanese translations and the Japanese UI font; the rounded gothic of the splash is only
# preferred.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-motoya-l-maruberi")
include(CPack)
