# The Windows zip, written by `make windows` (cpack -G ZIP in build-windows/): one folder,
# brindlemark-VERSION-win64, holding brindlemark-cli.exe, README.txt and LICENSE.txt, which a
# Windows user unpacks anywhere and runs.

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME brindlemark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brindlemark developers")
set(CPACK_PACKAGE_FILE_NAME brindlemark-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
# What the zip holds and nothing more: the tests, GoogleTest's own files among them, stay out.
set(CPACK_COMPONENTS_ALL windows)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)

# Text files for Windows: CR LF.
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in ${CMAKE_BINARY_DIR}/windows/README.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/LICENSE.txt ${CMAKE_BINARY_DIR}/windows/LICENSE.txt
               COPYONLY)
file(READ ${CMAKE_BINARY_DIR}/windows/LICENSE.txt licence)
string(REPLACE "\r\n" "\n" licence "${licence}")
string(REPLACE "\n" "\r\n" licence "${licence}")
file(WRITE ${CMAKE_BINARY_DIR}/windows/LICENSE.txt "${licence}")
install(FILES ${CMAKE_BINARY_DIR}/windows/README.txt ${CMAKE_BINARY_DIR}/windows/LICENSE.txt
        DESTINATION . COMPONENT windows)

include(CPack)
