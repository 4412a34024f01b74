# The Debian package, built by `make package` (cpack -G DEB in build/). Its name, version,
# description and home page come from the project() line; its dependencies from dpkg-shlibdeps.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindlemark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brindlemark developers")
set(CPACK_PACKAGE_DESCRIPTION "\
Brindlemark compares two directory trees and lists how they differ. Every
directory and file at the same relative path under the two roots is paired and
compared on the properties you enable: the archive, hidden, read-only and
system attributes, the access, creation and modification times, and for files
the size and the byte content. Each finding becomes one row; in the opposite
mode it lists the pairs found equal.
.
This package holds the Qt desktop program, brindlemark, and the command-line
program over the same engine, brindlemark-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories that install() creates get 0755 whatever the umask of the one who packs.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Brindlemark developers <developers@brindlemark.example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The bash completion is read only through the bash-completion package.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A package without manual pages is not one to ship: refuse to pack when scdoc was missing.
if(NOT BRINDLEMARK_MANPAGES)
    set(refuse ${CMAKE_BINARY_DIR}/cmake/RefusePackage.cmake)
    file(WRITE ${refuse} "message(FATAL_ERROR \"scdoc was not found when this build was "
         "configured, so the package would lack its manual pages: run "
         "scripts/install-deps.sh package, then configure again\")\n")
    set(CPACK_PRE_BUILD_SCRIPTS ${refuse})
endif()

# /usr/share/doc/brindlemark: the copyright file and a changelog in Debian's format.
set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
execute_process(COMMAND date -u -R -d "${BRINDLEMARK_RELEASE_DATE}"
                OUTPUT_VARIABLE release_date_rfc2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
               @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -k -f ${CMAKE_BINARY_DIR}/debian/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${docdir})

# What the package holds and nothing more, the tests left out: `make package` builds this target,
# then packs (cpack installs what is built, and builds nothing itself).
add_custom_target(package_contents)
foreach(target brindlemark brindlemark-cli manpages debian_changelog)
    if(TARGET ${target})
        add_dependencies(package_contents ${target})
    endif()
endforeach()

include(CPack)
