# Included by the main build when QUILLFEN_FUZZ is ON: builds fuzz/ with clang as a project of
# its own (the product keeps its compiler) and adds its fuzz tests to this build's ctest run.
find_program(QUILLFEN_CLANGXX NAMES clang++ clang++-14 REQUIRED)
include(ExternalProject)
set(QUILLFEN_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)
set(QUILLFEN_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz test runs")
ExternalProject_Add(quillfen_fuzz
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${QUILLFEN_FUZZ_BINARY_DIR}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${QUILLFEN_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DQUILLFEN_FUZZ_SECONDS=${QUILLFEN_FUZZ_SECONDS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)
# The fuzz project's own test list, read by ctest when it runs here (absent until built).
file(WRITE ${CMAKE_BINARY_DIR}/QuillfenFuzzTests.cmake
  "if(EXISTS \"${QUILLFEN_FUZZ_BINARY_DIR}/CTestTestfile.cmake\")\n"
  "  include(\"${QUILLFEN_FUZZ_BINARY_DIR}/CTestTestfile.cmake\")\n"
  "endif()\n")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/QuillfenFuzzTests.cmake)
