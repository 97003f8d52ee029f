# Debian's Python 3.11 and nothing else: the interpreter the build is
# configured with (scripts/build.sh passes /usr/bin/python3), with the
# headers and the shared library of the same installation. An interpreter
# that comes first on PATH (a per-user one) is never picked up.
# Included by every folder that builds against Python; it defines
# Python3::Python (embedding) and Python3::Module (extension modules, whose
# Python symbols come from the host process).
# The top folder includes it first, so that every folder below sees the
# same targets and variables; the search (a dozen interpreter runs) is then
# not repeated in each folder of a configure.
if(Python3_FOUND AND TARGET Python3::Python AND TARGET Python3::Module)
    return()
endif()
if(NOT Python3_EXECUTABLE)
    set(Python3_EXECUTABLE /usr/bin/python3)
endif()
set(Python3_ROOT_DIR /usr)
set(Python3_FIND_STRATEGY LOCATION)
set(Python3_FIND_VIRTUALENV STANDARD)
find_package(Python3 3.11 EXACT REQUIRED COMPONENTS Interpreter Development)
foreach(_p ${Python3_EXECUTABLE} ${Python3_INCLUDE_DIRS} ${Python3_LIBRARIES})
    if(NOT _p MATCHES "^/usr/")
        message(FATAL_ERROR "Python: '${_p}' is not part of the system Python 3.11 under /usr")
    endif()
endforeach()
