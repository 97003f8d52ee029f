# How the toolkit is delivered to other programs and other users: every
# library goes into the CMake package Quorvane (imported targets
# Quorvane::<library>) and gets a pkg-config file quorvane-<library>.pc.
# Both carry the library's include directory and the libraries it builds
# on, so a program that names one library links all it needs.

# An installation made under a strict umask (root's 077, say) must still be
# usable by every user of the machine: directories and programs 0755, other
# files 0644. The install rules give files, programs and the folders of
# data/ their modes explicitly; the folders made on the way are made with
# the umask in force whatever the default above says, so the install
# notes the ones it is about to make (the prefix too, with any missing
# parent) and opens them up as its last step. Folders that were there
# before keep the modes they had.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(QV_PROGRAM_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(QV_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(QV_INSTALL_DIRS bin lib lib/cmake lib/cmake/Quorvane lib/pkgconfig include include/platform
    include/zelkutil include/zqplot examples examples/external data)
install(CODE "
    set(_qv_made \"\")
    set(_qv_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(_qv_dir \"\${_qv_root}\")
    while(NOT EXISTS \"\${_qv_dir}\")
        list(APPEND _qv_made \"\${_qv_dir}\")
        get_filename_component(_qv_dir \"\${_qv_dir}\" DIRECTORY)
    endwhile()
    foreach(_qv_sub ${QV_INSTALL_DIRS})
        if(NOT EXISTS \"\${_qv_root}/\${_qv_sub}\")
            list(APPEND _qv_made \"\${_qv_root}/\${_qv_sub}\")
        endif()
    endforeach()
")

# qv_install_library(<target> INCLUDE <subdir of include/> [HEADERS <file>...])
# Installs the shared library into lib/ and its headers into
# include/<subdir>, and adds it to the package. Include directories given
# in the source tree hold for the build only; users of the installed tree
# get include/<subdir>.
function(qv_install_library target)
    cmake_parse_arguments(L "" "INCLUDE" "HEADERS" ${ARGN})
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
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_wrapped}")
    install(TARGETS ${target} EXPORT QuorvaneTargets
        LIBRARY DESTINATION lib PERMISSIONS ${QV_PROGRAM_PERMISSIONS})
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
    install(EXPORT QuorvaneTargets NAMESPACE Quorvane:: DESTINATION ${_dest}
        FILE QuorvaneTargets.cmake PERMISSIONS ${QV_FILE_PERMISSIONS})
    set(QV_PACKAGE_NEEDS_QT 0)
    foreach(_t IN LISTS _libs)
        get_target_property(_deps ${_t} INTERFACE_LINK_LIBRARIES)
        if(_deps MATCHES "Qt5::")
            set(QV_PACKAGE_NEEDS_QT 1)
        endif()
    endforeach()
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

    # The last step: the folders the install made (noted by its first).
    install(CODE "
        foreach(_qv_dir IN LISTS _qv_made)
            if(IS_DIRECTORY \"\${_qv_dir}\")
                execute_process(COMMAND chmod 0755 \"\${_qv_dir}\")
            endif()
        endforeach()
    ")
endfunction()
