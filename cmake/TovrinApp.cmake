# The desktop application: Qt 6.4 from Debian's packages.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml Quick QuickControls2 DBus Test)
set(CMAKE_AUTOMOC ON)
qt_standard_project_setup()

# tovrin_app_component(<dir> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# The library tovrin_app_<dir> of one app/<dir> folder: include/ public, src/ private.
function(tovrin_app_component dir)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  string(REPLACE "/" "_" name "${dir}")
  set(target tovrin_app_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE tovrin_settings ${ARG_PRIVATE_DEPS})
  tovrin_unity(${target})
endfunction()

# tovrin_app_tests(<target> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s] [QT_TEST] [DISPLAY]
#                  [DOVECOT_LAYOUTS] [MINIMAL_LAYOUT])
# GoogleTest by default; QT_TEST for a Qt Test program (one ctest entry; DOVECOT_LAYOUTS runs it
# again on Dovecot's inbox and minimal layouts, MINIMAL_LAYOUT on the minimal one only). Tests run on the
# offscreen platform; DISPLAY runs them under xvfb-run for the web engine, labelled "web".
# The ThreadSanitizer build leaves the web programs out: Chromium's threads are not instrumented
# and its own synchronisation is invisible to the sanitizer, so every report there would be noise.
function(tovrin_app_tests target)
  if(NOT TOVRIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT_TEST;DISPLAY;DOVECOT_LAYOUTS;MINIMAL_LAYOUT" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(ARG_DISPLAY AND TOVRIN_TSAN)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  # The views' programs, and any other that draws Qt Quick windows (the main window loaded
  # whole), meet Qt Quick's own leaks (lsan.supp).
  set(draws_quick OFF)
  if(NOT ARG_DISPLAY AND (folder MATCHES "^app/ui/" OR "Qt6::Quick" IN_LIST ARG_DEPS))
    set(draws_quick ON)
  endif()
  if(TOVRIN_SANITIZE AND ARG_QT_TEST)
    if(draws_quick)
      # The views' programs take whole stacks on every allocation (below), up to ten times
      # slower than the quick unwinder: the mail view ran past twice its bound at load 40.
      math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
    else()
      math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 2")
    endif()
  endif()
  if(ARG_DISPLAY)
    list(APPEND ARG_LABELS web)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE tovrin_settings tovrin_test_settings ${ARG_DEPS} Qt6::Test)
  # Test doubles shared by the application's tests.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/app/tests)
  tovrin_test_paths(${target} TOVRIN_CORE_LIBRARY "$<TARGET_FILE:tovrin_core>")
  add_dependencies(${target} tovrin_core)
  if(ARG_DISPLAY)
    # The web views' profiles come from the web parts' library (app/web), loaded from here.
    tovrin_test_paths(${target} TOVRIN_WEB_PARTS_LIBRARY "$<TARGET_FILE:tovrin_app_web>")
    add_dependencies(${target} tovrin_app_web)
  endif()
  tovrin_unity(${target})
  set(env "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")
  if(ARG_QT_TEST)
    # Qt Test's watchdog ends a test function that runs past three quarters of the program's
    # time-out and names it, so a hang is reported as such rather than killed without a word.
    math(EXPR function_timeout "${ARG_TIMEOUT} * 750")
    if(ARG_DISPLAY)
      add_test(NAME ${target} COMMAND xvfb-run -a $<TARGET_FILE:${target}>)
      set(env "QTWEBENGINE_DISABLE_SANDBOX=1;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")
    else()
      add_test(NAME ${target} COMMAND ${target})
    endif()
    string(APPEND env ";QTEST_FUNCTION_TIMEOUT=${function_timeout}")
    set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
      LABELS "app;${ARG_LABELS}" ENVIRONMENT "${env}")
    set(entries ${target})
    if(ARG_DOVECOT_LAYOUTS)
      # Once more against a server that keeps its folders under "INBOX."
      # (DovecotPeer::layout_from_environment).
      add_test(NAME ${target}.InboxNamespace COMMAND ${target})
      set_tests_properties(${target}.InboxNamespace PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        LABELS "app;${ARG_LABELS}" ENVIRONMENT "${env};TOVRIN_TEST_DOVECOT_LAYOUT=inbox")
      list(APPEND entries ${target}.InboxNamespace)
    endif()
    if(ARG_DOVECOT_LAYOUTS OR ARG_MINIMAL_LAYOUT)
      # And against a bare IMAP4rev1 server.
      add_test(NAME ${target}.Minimal COMMAND ${target})
      set_tests_properties(${target}.Minimal PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        LABELS "app;${ARG_LABELS}" ENVIRONMENT "${env};TOVRIN_TEST_DOVECOT_LAYOUT=minimal")
      list(APPEND entries ${target}.Minimal)
    endif()
    # A whole program in one entry: started before the many short cases, which then fill in
    # around it rather than leave it running alone at the end.
    set_tests_properties(${entries} PROPERTIES COST 100)
    if(TOVRIN_SANITIZE AND draws_quick)
      # These programs draw Qt Quick windows, whose own leaks (lsan.supp) are named by
      # functions that only whole stacks show. The other programs keep the quick unwinder: whole
      # stacks on every allocation made them about six times slower, past waits a loaded machine
      # meets otherwise (a thousand-message folder change, a TLS handshake with the test server).
      set_tests_properties(${entries} PROPERTIES ENVIRONMENT_MODIFICATION
        "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
    endif()
    if(ARG_DISPLAY AND TOVRIN_SANITIZE)
      # Chromium inside Qt WebEngine frees objects through a base of another size (its own code, not
      # ours); every other AddressSanitizer check stays on for these programs.
      # Qt Quick draws with its software renderer here: through GLX it loads Mesa's driver, which is
      # unloaded before exit, and the memory it keeps then has no library left to suppress it by.
      set_tests_properties(${entries} PROPERTIES ENVIRONMENT_MODIFICATION
        "ASAN_OPTIONS=string_append::new_delete_type_mismatch=0:fast_unwind_on_malloc=0;QT_QUICK_BACKEND=set:software;QT_XCB_GL_INTEGRATION=set:none")
    endif()
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
    tovrin_gtest_discover(${target} TIMEOUT ${ARG_TIMEOUT} LABELS app ${ARG_LABELS} ENVIRONMENT ${env})
  endif()
endfunction()

# tovrin_app_qml_module(<dir> URI <uri> [EXECUTABLE] QML_FILES ... [SOURCES ...] [RESOURCES ...]
#                       [DEPS ...] [QML_DEPENDENCIES ...])
# The QML module of one app/ui/<screen> folder: the static library tovrin_app_<dir> (QML files
# compiled in, C++ types registered with QML_ELEMENT) and its plugin, which tovrin-mail links and
# imports by itself. Files load from qrc:/<uri as path>/, e.g. qrc:/TovrinMail/Shell/Main.qml.
# EXECUTABLE: tovrin-mail links the library itself too (main() uses its C++ types).
# QML_DEPENDENCIES: QML modules whose types the module's C++ types build on (e.g. QtQuick), so the
# QML compiler can compile bindings over them to C++.
function(tovrin_app_qml_module dir)
  cmake_parse_arguments(ARG "EXECUTABLE" "URI" "QML_FILES;SOURCES;RESOURCES;DEPS;QML_DEPENDENCIES" ${ARGN})
  string(REPLACE "/" "_" name "${dir}")
  set(target tovrin_app_${name})
  string(REPLACE "." "/" uri_path "${ARG_URI}")
  qt_add_library(${target} STATIC)
  qt_add_qml_module(${target}
    URI ${ARG_URI}
    VERSION 1.0
    OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/qml/${uri_path}
    QML_FILES ${ARG_QML_FILES}
    SOURCES ${ARG_SOURCES}
    RESOURCES ${ARG_RESOURCES}
    DEPENDENCIES ${ARG_QML_DEPENDENCIES})
  foreach(sub include src)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
      if(sub STREQUAL "include")
        target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
      else()
        target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      endif()
    endif()
  endforeach()
  # The generated type registrations include registered headers by their bare names.
  file(GLOB header_dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/include/*)
  foreach(header_dir IN LISTS header_dirs)
    if(IS_DIRECTORY ${header_dir})
      target_include_directories(${target} PRIVATE ${header_dir})
    endif()
  endforeach()
  if(ARG_EXECUTABLE)
    set_property(GLOBAL APPEND PROPERTY TOVRIN_APP_EXECUTABLE_QML_DEPS ${target})
  endif()
  target_link_libraries(${target} PUBLIC Qt6::Quick ${ARG_DEPS} PRIVATE tovrin_settings)
  # Batches take in the QML compiler's generated C++ too, nine tenths of whose compile is
  # parsing the same Qt QML headers.
  tovrin_unity(${target})
  string(REPLACE "." "_" plugin_class "${ARG_URI}Plugin")
  set_property(GLOBAL APPEND PROPERTY TOVRIN_APP_QML_PLUGINS ${target}plugin)
  set_property(GLOBAL APPEND PROPERTY TOVRIN_APP_QML_PLUGIN_CLASSES ${plugin_class})
endfunction()
