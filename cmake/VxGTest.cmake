# GoogleTest/GoogleMock for the build target.
#
# Native builds use the system's packaged libraries. A cross build has no
# target GTest package, so GoogleTest is compiled here from the sources
# Debian's `googletest` package ships, with the same compiler and flags as
# the code under test (the way GoogleTest itself recommends embedding it).
# A stub package config then lets find_package(GTest) succeed and hand out
# the same targets as natively: GTest::gtest, GTest::gtest_main, GTest::gmock,
# GTest::gmock_main.
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
    set(_vx_gtest_from_source ON)
else()
    set(_vx_gtest_from_source OFF)
endif()
option(VX_GTEST_FROM_SOURCE "Compile GoogleTest from VX_GTEST_SOURCE_DIR instead of using the installed package"
    ${_vx_gtest_from_source})
set(VX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")

if(VX_GTEST_FROM_SOURCE AND NOT TARGET GTest::gtest)
    if(NOT EXISTS "${VX_GTEST_SOURCE_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "GoogleTest sources not found in ${VX_GTEST_SOURCE_DIR} (apt-get install googletest)")
    endif()
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    # SYSTEM keeps warnings inside GoogleTest's headers out of our -Wall -Wextra output.
    if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.25)
        add_subdirectory("${VX_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
    else()
        add_subdirectory("${VX_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    endif()
    foreach(_lib gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${_lib})
            add_library(GTest::${_lib} ALIAS ${_lib})
        endif()
    endforeach()
    set(_vx_gtest_config_dir "${CMAKE_BINARY_DIR}/vx-gtest-config")
    file(WRITE "${_vx_gtest_config_dir}/GTestConfig.cmake"
        "# GTest::* are built in this tree by cmake/VxGTest.cmake.\n")
    set(GTest_DIR "${_vx_gtest_config_dir}" CACHE PATH "GTest package config" FORCE)
endif()
