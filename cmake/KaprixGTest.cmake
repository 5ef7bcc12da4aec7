# Provides kaprix_gtest and kaprix_gtest_main in both trees, compiled from
# the Debian googletest sources. The distribution ships sources only (no
# MinGW build), so one build recipe serves the host and the cross tree.

set(KAPRIX_GTEST_ROOT "/usr/src/googletest/googletest" CACHE PATH "googletest source folder")
if(NOT EXISTS "${KAPRIX_GTEST_ROOT}/src/gtest-all.cc")
  message(FATAL_ERROR "googletest sources not found in ${KAPRIX_GTEST_ROOT}; run scripts/setup.sh")
endif()

find_package(Threads REQUIRED)

add_library(kaprix_gtest STATIC "${KAPRIX_GTEST_ROOT}/src/gtest-all.cc")
target_include_directories(kaprix_gtest SYSTEM PUBLIC "${KAPRIX_GTEST_ROOT}/include")
target_include_directories(kaprix_gtest PRIVATE "${KAPRIX_GTEST_ROOT}")
target_link_libraries(kaprix_gtest PUBLIC Threads::Threads)

add_library(kaprix_gtest_main STATIC "${KAPRIX_GTEST_ROOT}/src/gtest_main.cc")
target_link_libraries(kaprix_gtest_main PUBLIC kaprix_gtest)
