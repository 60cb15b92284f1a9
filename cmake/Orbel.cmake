# Build helpers: one per kind of target, so each folder's CMakeLists.txt is a short list.

set(ORBEL_WARNINGS -Wall -Wextra)
add_compile_options(${ORBEL_WARNINGS})

if(ORBEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds every .cpp of the calling folder to orbel_core.
function(orbel_core_sources)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  target_sources(orbel_core PRIVATE ${_src})
endfunction()

# One GoogleTest executable per test folder for the unit tests (files *Test.cpp)
# and one for the integration tests (files *IntegrationTest.cpp), which need the
# real servers started by the orbel_servers fixture.
function(orbel_test_folder name)
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB _integration CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*IntegrationTest.cpp)
  file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Helpers.cpp)
  set(_unit ${_all})
  if(_integration)
    list(REMOVE_ITEM _unit ${_integration})
  endif()
  if(_unit)
    add_executable(${name}_tests ${_unit} ${_helpers})
    target_link_libraries(${name}_tests PRIVATE orbel_core orbel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE ORBEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS unit ENVIRONMENT "ORBEL_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
  endif()
  if(_integration)
    add_executable(${name}_integration_tests ${_integration} ${_helpers})
    target_link_libraries(${name}_integration_tests PRIVATE orbel_core orbel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_integration_tests PRIVATE ORBEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${name}_integration_tests
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS integration
                 FIXTURES_REQUIRED orbel_servers
                 RESOURCE_LOCK orbel_servers
                 ENVIRONMENT "ORBEL_TEST_SERVERS=${ORBEL_TEST_SERVERS_ENV};ORBEL_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
  endif()
endfunction()

# One Qt Test executable per window test (files *GuiTest.cpp), labelled gui.
# They need a display: the test command runs ctest under xvfb-run. They may
# talk to the real servers, so they share the servers fixture.
function(orbel_gui_test_folder)
  file(GLOB _gui CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*GuiTest.cpp)
  file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Helpers.cpp)
  foreach(_src ${_gui})
    get_filename_component(_name ${_src} NAME_WE)
    add_executable(${_name} ${_src} ${_helpers})
    set_target_properties(${_name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${_name} PRIVATE orbel_ui orbel_test_support Qt6::Test)
    target_compile_definitions(${_name} PRIVATE ORBEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               ORBEL_PROGRAM="$<TARGET_FILE:orbel>")
    add_dependencies(${_name} orbel)
    add_test(NAME ${_name} COMMAND ${_name})
    set_tests_properties(${_name} PROPERTIES LABELS gui
      FIXTURES_REQUIRED orbel_servers
      RESOURCE_LOCK orbel_servers
      ENVIRONMENT "ORBEL_TEST_SERVERS=${ORBEL_TEST_SERVERS_ENV};ORBEL_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
  endforeach()
endfunction()

# A Google Benchmark executable from the given sources.
function(orbel_benchmark name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE orbel_core benchmark::benchmark)
endfunction()

# A libFuzzer target (clang only); built when ORBEL_FUZZ is on.
function(orbel_fuzzer name)
  if(ORBEL_FUZZ)
    add_executable(${name} ${ARGN})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE orbel_core)
  endif()
endfunction()
