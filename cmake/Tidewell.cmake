# Precompiled headers: Qt Core and the standard library for the core libraries, Qt Widgets on
# top for the window libraries, GoogleTest on top for the tests. The first target of each kind
# compiles its set once per build directory (the sanitizer flags differ per build directory, not
# per target); the others of that kind reuse it, which needs the same compiler flags (libraries
# are position-independent code, test executables position-independent executables).
option(TIDEWELL_PRECOMPILE_HEADERS "Precompile the Qt and GoogleTest headers" ON)
set(TIDEWELL_PCH_CORE
    <QByteArray> <QCoreApplication> <QFile> <QFileInfo> <QHash> <QLocale> <QObject>
    <QRegularExpression> <QString> <QStringList> <QTimer> <QtGlobal>
    <algorithm> <array> <cmath> <cstdint> <functional> <map> <memory> <mutex> <optional> <vector>)
set(TIDEWELL_PCH_WIDGETS ${TIDEWELL_PCH_CORE}
    <QApplication> <QDialog> <QHBoxLayout> <QLabel> <QPainter> <QPointer> <QPushButton>
    <QVBoxLayout> <QWidget>)
set(TIDEWELL_PCH_TESTS ${TIDEWELL_PCH_CORE} <QDir> <QTemporaryDir> <gmock/gmock.h> <gtest/gtest.h>)

# tidewell_precompiled(<target> CORE|WIDGETS|TESTS): target uses that set of headers.
function(tidewell_precompiled target kind)
    if(NOT TIDEWELL_PRECOMPILE_HEADERS)
        return()
    endif()
    get_property(owner GLOBAL PROPERTY TIDEWELL_PCH_OWNER_${kind})
    if(owner)
        target_precompile_headers(${target} REUSE_FROM ${owner})
    else()
        set_property(GLOBAL PROPERTY TIDEWELL_PCH_OWNER_${kind} ${target})
        target_precompile_headers(${target} PRIVATE ${TIDEWELL_PCH_${kind}})
    endif()
endfunction()

# tidewell_library(<target> SOURCES ... DEPENDS ...)
# One static library per source folder; the folder's parent (src/) is the include root.
function(tidewell_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
    if(Qt6::Widgets IN_LIST ARG_DEPENDS)
        tidewell_precompiled(${target} WIDGETS)
    else()
        tidewell_precompiled(${target} CORE)
    endif()
endfunction()

# tidewell_test(<target> [THREADED] [POSTGRES] [WIDGETS] SOURCES ... DEPENDS ...)
# One GoogleTest executable per test folder; tests are discovered when ctest runs,
# so the build never executes a test binary. THREADED marks units that are used from several
# threads: they also run under ThreadSanitizer (target tw_threaded_tests, ctest label "threaded").
# POSTGRES tests need the throwaway PostgreSQL server of the ctest fixture tw_postgres (defined in
# tests/CMakeLists.txt); they find it through the file named by TIDEWELL_PG_ENV.
# WIDGETS tests get a QApplication on the offscreen platform (tw_testsupport_widgets) instead of the
# QCoreApplication of tw_testsupport.
set(TIDEWELL_PG_TEST_DIR ${PROJECT_BINARY_DIR}/pg-test-server)
if(NOT TARGET tw_threaded_tests)
    add_custom_target(tw_threaded_tests)
endif()

function(tidewell_test target)
    cmake_parse_arguments(ARG "THREADED;POSTGRES;WIDGETS" "" "SOURCES;DEPENDS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    set(support tw_testsupport)
    if(ARG_WIDGETS)
        set(support tw_testsupport_widgets)
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} ${support} GTest::gtest GTest::gmock)
    tidewell_precompiled(${target} TESTS)
    # One label only: a list would be split on its way through the discovery script.
    set(label unit)
    if(ARG_THREADED)
        set(label threaded)
        add_dependencies(tw_threaded_tests ${target})
    endif()
    set(properties TIMEOUT 120 LABELS ${label})
    if(ARG_POSTGRES)
        list(APPEND properties FIXTURES_REQUIRED tw_postgres
             ENVIRONMENT TIDEWELL_PG_ENV=${TIDEWELL_PG_TEST_DIR}/connection.env)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ${properties})
endfunction()

# tidewell_check_includes()
# Called once at the end of the top-level CMakeLists.txt: every library and executable of the
# project gets the include check (cmake/CheckIncludes.py) as a dependency, so a build fails when a
# file includes a header of a library that its target does not link.
function(tidewell_collect_targets dir out)
    get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        tidewell_collect_targets(${subdir} below)
        list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

function(tidewell_check_includes)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    tidewell_collect_targets(${PROJECT_SOURCE_DIR} all_targets)
    set(manifest "root ${PROJECT_SOURCE_DIR}/src\nroot ${PROJECT_BINARY_DIR}/src\n")
    string(APPEND manifest "root ${PROJECT_SOURCE_DIR}/tests\n")
    string(APPEND manifest "mirror ${PROJECT_BINARY_DIR}/src ${PROJECT_SOURCE_DIR}/src\n")
    # The only library folders that draw windows; every other library of src/ must not reach
    # Qt Widgets through its links (subfolders such as editor/discovery included).
    foreach(folder app editor windows)
        string(APPEND manifest "widgets ${PROJECT_SOURCE_DIR}/src/${folder}\n")
    endforeach()
    set(checked)
    foreach(target IN LISTS all_targets)
        get_target_property(type ${target} TYPE)
        set(properties SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        if(type STREQUAL "INTERFACE_LIBRARY")
            # Header-only: owns the headers of its folder, checked where they are included.
            set(properties INTERFACE_LINK_LIBRARIES)
        elseif(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
            list(APPEND checked ${target})
        else()
            continue()
        endif()
        get_target_property(folder ${target} SOURCE_DIR)
        string(APPEND manifest "target ${target} ${type} ${folder}\n")
        foreach(property IN LISTS properties)
            get_target_property(values ${target} ${property})
            if(NOT values)
                continue()
            endif()
            set(key source)
            if(property STREQUAL "LINK_LIBRARIES")
                set(key link)
            elseif(property STREQUAL "INTERFACE_LINK_LIBRARIES")
                set(key public)
            endif()
            foreach(value IN LISTS values)
                string(APPEND manifest "${key} ${value}\n")
            endforeach()
        endforeach()
    endforeach()
    set(manifest_file ${PROJECT_BINARY_DIR}/include-check/manifest.txt)
    file(CONFIGURE OUTPUT ${manifest_file} CONTENT "${manifest}" @ONLY)

    # Any change of a source or header runs the check again; it reads every file in a second.
    file(GLOB_RECURSE files CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cpp
         ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/tests/*.cpp
         ${PROJECT_SOURCE_DIR}/bench/*.h ${PROJECT_SOURCE_DIR}/bench/*.cpp)
    set(script ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.py)
    set(stamp ${PROJECT_BINARY_DIR}/include-check/passed)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${Python3_EXECUTABLE} ${script} --manifest ${manifest_file}
                --source-dir ${PROJECT_SOURCE_DIR} --stamp ${stamp}
        DEPENDS ${script} ${manifest_file} ${files}
        COMMENT "Checking that every include follows a link"
        VERBATIM)
    add_custom_target(tw_include_check ALL DEPENDS ${stamp})
    foreach(target IN LISTS checked)
        add_dependencies(${target} tw_include_check)
    endforeach()
    if(TIDEWELL_BUILD_TESTS)
        add_test(NAME tw_include_check_test
                 COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludesTest.py)
        set_tests_properties(tw_include_check_test PROPERTIES LABELS unit TIMEOUT 60)
    endif()
endfunction()
