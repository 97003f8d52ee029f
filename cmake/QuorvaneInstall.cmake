# How the toolkit is delivered to other programs and other users: every
# library goes into the CMake package Quorvane (imported targets
# Quorvane::<library>) and gets a pkg-config file quorvane-<library>.pc.
# Both carry the library's include directory and the libraries it builds
# on, so a program that names one library links all it needs.

# An installation made under a strict umask (root's 077, say) must still be
# usable by every user of the machine: directories and programs 0755, other
# files 0644. The install rules give files, programs and the folders of
# data/ their modes explicitly; the other folders are made with the umask
# in force whatever the default above says, and an earlier install may have
# left them closed. So the install notes which of its folders, and which of
# the prefix and its parents, are missing, and as its last step makes the
# ones it made 0755 and opens the ones that were there to everyone (read
# and search, taking no right away: under /usr/local they are shared with
# other software). A prefix that was there before keeps its mode.
#
# Paths reach this code as single strings, never as CMake lists, so a
# prefix may hold any character (spaces, ';', quotes). A relative prefix or
# DESTDIR is taken from the current directory, as the install itself does.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(QV_PROGRAM_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(QV_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(QV_INSTALL_DIRS bin lib lib/cmake lib/cmake/Quorvane lib/pkgconfig include include/platform
    include/zelkutil include/zqplot examples examples/external)
set(_qv_code [[
    get_filename_component(_qv_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" ABSOLUTE
        BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    # The nearest of the prefix and its parents that is there already.
    set(_qv_kept "${_qv_root}")
    while(NOT EXISTS "${_qv_kept}")
        get_filename_component(_qv_up "${_qv_kept}" DIRECTORY)
        if(_qv_up STREQUAL "" OR _qv_up STREQUAL _qv_kept)
            break()
        endif()
        set(_qv_kept "${_qv_up}")
    endwhile()
    set(_qv_new_subdirs "")
    foreach(_qv_sub IN ITEMS @QV_INSTALL_DIRS@)
        if(NOT EXISTS "${_qv_root}/${_qv_sub}")
            list(APPEND _qv_new_subdirs "${_qv_sub}")
        endif()
    endforeach()
]])
string(CONFIGURE "${_qv_code}" _qv_code @ONLY)
install(CODE "${_qv_code}")

# qv_install_library(<target> INCLUDE <subdir of include/> [HEADERS <file>...])
# Installs the shared library into lib/ and its headers into
# include/<subdir>, and adds it to the package. Include directories given
# in the source tree hold for the build only; users of the installed tree
# get include/<subdir>. The library takes the project's version, its SONAME
# the major number. A library that links Qt goes into a part of the package
# of its own, so that programs of the other libraries need no Qt.
function(qv_install_library target)
    cmake_parse_arguments(L "" "INCLUDE" "HEADERS" ${ARGN})
    if(NOT "include/${L_INCLUDE}" IN_LIST QV_INSTALL_DIRS)
        message(FATAL_ERROR "qv_install_library: include/${L_INCLUDE} is not in QV_INSTALL_DIRS, "
            "so an install under a strict umask would leave it closed")
    endif()
    get_target_property(_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
    set(_wrapped "")
    foreach(_d IN LISTS _dirs)
        if(_d MATCHES "^\\$<")
            list(APPEND _wrapped "${_d}")
        else()
            list(APPEND _wrapped "$<BUILD_INTERFACE:${_d}>")
        endif()
    endforeach()
    list(APPEND _wrapped "$<INSTALL_INTERFACE:include/${L_INCLUDE}>")
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_wrapped}"
        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    get_target_property(_deps ${target} INTERFACE_LINK_LIBRARIES)
    if(_deps MATCHES "Qt5::")
        set(_export QuorvaneQtTargets)
    else()
        set(_export QuorvaneTargets)
    endif()
    install(TARGETS ${target} EXPORT ${_export}
        LIBRARY DESTINATION lib PERMISSIONS ${QV_PROGRAM_PERMISSIONS})
    set_property(TARGET ${target} PROPERTY QV_EXPORT_SET ${_export})
    if(L_HEADERS)
        install(FILES ${L_HEADERS} DESTINATION include/${L_INCLUDE} PERMISSIONS ${QV_FILE_PERMISSIONS})
    endif()
    set_property(GLOBAL APPEND PROPERTY QV_PACKAGE_LIBRARIES ${target})
    set_property(TARGET ${target} PROPERTY QV_INCLUDE_SUBDIR ${L_INCLUDE})
endfunction()

# qv_install_programs(<target>...): programs into bin/.
function(qv_install_programs)
    install(TARGETS ${ARGN} RUNTIME DESTINATION bin PERMISSIONS ${QV_PROGRAM_PERMISSIONS})
endfunction()

# Writes the package files once every library is known: the CMake package
# in lib/cmake/Quorvane/ and the pkg-config files in lib/pkgconfig/. Both
# find the installation root from where they lie, so a tree installed with
# --prefix, or moved, still finds itself.
function(qv_install_package)
    include(CMakePackageConfigHelpers)
    get_property(_libs GLOBAL PROPERTY QV_PACKAGE_LIBRARIES)
    set(_dest lib/cmake/Quorvane)
    set(_stage ${CMAKE_BINARY_DIR}/package)
    set(QV_QT_TARGETS "")
    foreach(_t IN LISTS _libs)
        get_target_property(_deps ${_t} INTERFACE_LINK_LIBRARIES)
        get_target_property(_export ${_t} QV_EXPORT_SET)
        if(_deps MATCHES "Qt5::" AND NOT _export STREQUAL "QuorvaneQtTargets")
            message(FATAL_ERROR "qv_install_package: ${_t} links Qt after qv_install_library; "
                "link it before, so that it goes into the package's Qt part")
        endif()
        if(_export STREQUAL "QuorvaneQtTargets")
            list(APPEND QV_QT_TARGETS ${_t})
        endif()
    endforeach()
    string(REPLACE ";" ", " QV_QT_TARGETS_TEXT "${QV_QT_TARGETS}")
    install(EXPORT QuorvaneTargets NAMESPACE Quorvane:: DESTINATION ${_dest}
        FILE QuorvaneTargets.cmake PERMISSIONS ${QV_FILE_PERMISSIONS})
    if(QV_QT_TARGETS)
        install(EXPORT QuorvaneQtTargets NAMESPACE Quorvane:: DESTINATION ${_dest}
            FILE QuorvaneQtTargets.cmake PERMISSIONS ${QV_FILE_PERMISSIONS})
    endif()
    configure_file(${CMAKE_SOURCE_DIR}/cmake/QuorvaneConfig.cmake.in ${_stage}/QuorvaneConfig.cmake @ONLY)
    write_basic_package_version_file(${_stage}/QuorvaneConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${_stage}/QuorvaneConfig.cmake ${_stage}/QuorvaneConfigVersion.cmake
        DESTINATION ${_dest} PERMISSIONS ${QV_FILE_PERMISSIONS})

    # pkg-config: one file per library; the libraries it builds on are
    # required packages (ours, Qt's) or plain flags.
    foreach(_t IN LISTS _libs)
        get_target_property(_deps ${_t} INTERFACE_LINK_LIBRARIES)
        get_target_property(_sub ${_t} QV_INCLUDE_SUBDIR)
        set(_requires "")
        set(_flags "")
        set(_cflags "")
        foreach(_d IN LISTS _deps)
            if(_d STREQUAL "$<BUILD_INTERFACE:Python3::Module>")
                # Python's headers, without its library: the host process
                # provides Python.
                get_property(_python GLOBAL PROPERTY QV_PYTHON_VERSION)
                list(APPEND _requires python-${_python})
            elseif(_d IN_LIST _libs)
                list(APPEND _requires quorvane-${_d})
            elseif(_d MATCHES "^Qt5::(.*)$")
                list(APPEND _requires Qt5${CMAKE_MATCH_1})
            elseif(_d STREQUAL "Threads::Threads")
                string(APPEND _flags " -pthread")
                string(APPEND _cflags " -pthread")
            elseif(_d MATCHES "^[A-Za-z0-9_]+$")
                string(APPEND _flags " -l${_d}")
            else()
                message(FATAL_ERROR "qv_install_package: ${_t} links '${_d}', which has no pkg-config form")
            endif()
        endforeach()
        list(REMOVE_DUPLICATES _requires)
        string(REPLACE ";" ", " _requires "${_requires}")
        file(WRITE ${_stage}/quorvane-${_t}.pc
"prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: quorvane-${_t}
Description: Quorvane toolkit library ${_t}
Version: ${PROJECT_VERSION}
Requires: ${_requires}
Cflags: -I\${includedir}/${_sub}${_cflags}
Libs: -L\${libdir} -l${_t}${_flags}
")
        install(FILES ${_stage}/quorvane-${_t}.pc DESTINATION lib/pkgconfig PERMISSIONS ${QV_FILE_PERMISSIONS})
    endforeach()

    # The last step: open the folders noted by the first.
    set(_qv_code [[
        function(_qv_chmod mode dir)
            execute_process(COMMAND chmod ${mode} "${dir}" RESULT_VARIABLE _qv_failed)
            if(_qv_failed)
                message(FATAL_ERROR "could not change the mode of ${dir} to ${mode}")
            endif()
        endfunction()
        # (The install script runs without the project's policies: no IN_LIST.)
        foreach(_qv_sub IN ITEMS @QV_INSTALL_DIRS@)
            list(FIND _qv_new_subdirs "${_qv_sub}" _qv_new)
            if(NOT IS_DIRECTORY "${_qv_root}/${_qv_sub}")
            elseif(_qv_new GREATER -1)
                _qv_chmod(0755 "${_qv_root}/${_qv_sub}")
            else()
                _qv_chmod(go+rx "${_qv_root}/${_qv_sub}")
            endif()
        endforeach()
        set(_qv_dir "${_qv_root}")
        while(NOT _qv_dir STREQUAL _qv_kept)
            _qv_chmod(0755 "${_qv_dir}")
            get_filename_component(_qv_up "${_qv_dir}" DIRECTORY)
            if(_qv_up STREQUAL "" OR _qv_up STREQUAL _qv_dir)
                break()
            endif()
            set(_qv_dir "${_qv_up}")
        endwhile()
    ]])
    string(CONFIGURE "${_qv_code}" _qv_code @ONLY)
    install(CODE "${_qv_code}")
endfunction()
