# brindlemark_windows_resources(TARGET FILE_NAME DESCRIPTION): gives the Windows program TARGET
# the project's icon and a version block (res/windows/brindlemark.rc.in) with the version of the
# project() line, FILE_NAME as its file name and DESCRIPTION as its description.
function(brindlemark_windows_resources target file_name description)
    set(RC_FILE_NAME ${file_name})
    set(RC_DESCRIPTION ${description})
    set(RC_ICON ${PROJECT_SOURCE_DIR}/res/windows/brindlemark.ico)
    if(NOT PROJECT_VERSION_TWEAK)
        set(PROJECT_VERSION_TWEAK 0)
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/res/windows/brindlemark.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
