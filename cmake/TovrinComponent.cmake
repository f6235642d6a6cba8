# Shared compile settings for every target of ours.
add_library(tovrin_settings INTERFACE)
target_compile_options(tovrin_settings INTERFACE -Wall -Wextra -Wpedantic)
if(TOVRIN_WERROR)
  target_compile_options(tovrin_settings INTERFACE -Werror)
endif()
if(TOVRIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOVRIN_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  target_compile_options(tovrin_settings INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(tovrin_settings INTERFACE -fsanitize=address,undefined)
endif()
if(TOVRIN_SANITIZE)
  # The library's own checks too: a read of an empty optional or past a vector's end aborts every
  # time, where the sanitizers see it only when the bytes read happen to matter.
  target_compile_options(tovrin_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -D_GLIBCXX_ASSERTIONS)
  target_link_options(tovrin_settings INTERFACE -fsanitize=address,undefined)
endif()
# GCC 12 reports -Wmaybe-uninitialized false positives in libstdc++ (<regex>, std::function) once
# sanitizer checks are inlined; with -Werror (CI) they would stop the build. The usual build keeps it.
if((TOVRIN_SANITIZE OR TOVRIN_TSAN) AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tovrin_settings INTERFACE -Wno-maybe-uninitialized)
endif()
if(TOVRIN_TSAN)
  if(TOVRIN_SANITIZE OR TOVRIN_FUZZ)
    message(FATAL_ERROR "TOVRIN_TSAN cannot be combined with TOVRIN_SANITIZE or TOVRIN_FUZZ: use a build folder of its own")
  endif()
  target_compile_options(tovrin_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tovrin_settings INTERFACE -fsanitize=thread)
endif()

# Test programs: light optimisation and line tables only. They are three quarters of the build's
# compile time, most of it spent optimising and generating code (a test batch's parsing is a
# fifth), and the code under test keeps the release flags. -Og takes about a fifth less than -O1;
# the sanitizer builds keep -O1, under which their instrumented test code runs faster.
add_library(tovrin_test_settings INTERFACE)
if(TOVRIN_SANITIZE OR TOVRIN_TSAN)
  target_compile_options(tovrin_test_settings INTERFACE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
else()
  target_compile_options(tovrin_test_settings INTERFACE "$<$<CONFIG:RelWithDebInfo>:-Og;-g1>")
endif()

# GCC 12 at -O3 (the Release build) reports -Wrestrict on std::string joins of the form
# "text" + std::string&& once they are inlined: a known false positive of that compiler
# (the overlap it sees cannot happen). Silenced for these files only, so a new warning of
# the kind elsewhere still shows; the CI build (-O2) never sees them.
set(TOVRIN_RESTRICT_FALSE_POSITIVES
  core/ffi/src/sync_session.cpp
  core/providers-common/src/exchange_config.cpp
  core/providers-common/src/net.cpp
  core/providers-common/src/rfc822.cpp
  core/providers-common/src/soap.cpp
  core/providers-eas/src/calendar.cpp
  core/providers-eas/src/mail_folders.cpp
  core/providers-eas/src/mail_items.cpp
  core/providers-eas/src/wbxml.cpp
  core/providers-ews/src/xml_parse.cpp
  core/providers-gmail/src/calendar_ops.cpp
  core/providers-gmail/src/sync.cpp
  core/providers-graph/src/directory.cpp
  core/providers-graph/src/folder_ops.cpp
  core/providers-imap/src/provider.cpp
  core/providers-imap/src/wire.cpp)

# tovrin_unity(<target>)
# Compiles the target's own sources up to TOVRIN_UNITY_BATCH_SIZE to one compiler run: most of a
# file's compile is parsing the headers it shares with its neighbours, so a cold build on a small
# machine parses them once per batch. Sixteen took a twentieth less CPU time than eight for the
# whole build. Generated sources (moc) keep a run of their own; files that cannot share one are
# listed in TOVRIN_UNITY_SEPARATE.
set(TOVRIN_UNITY_BATCH_SIZE 16 CACHE STRING "Sources compiled together in one run (TOVRIN_UNITY)")
# Files compiled on their own: their file-local helpers (constants, fixtures, functions in an
# anonymous namespace) share a name with a neighbour's or with a header's, they include GLib
# before Qt, or they use headers that declare a name differently.
set(TOVRIN_UNITY_SEPARATE
  app/accounts/src/account_settings.cpp
  app/accounts/src/connection_config.cpp
  app/accounts/src/display_schedule.cpp
  app/accounts/src/oauth_accounts.cpp
  app/accounts/src/zoom_sign_in.cpp
  app/accounts/tests/accounts_fixture.cpp
  app/adapters/src/ews_http.cpp
  app/application/src/sign_in_tokens.cpp
  app/automation/src/request_parser.cpp
  app/bindings/tests/sync_session_peer_test.cpp
  app/calendar/src/reminder_model.cpp
  app/exchange/src/autodiscover.cpp
  app/mail/compose/src/address_suggestions.cpp
  app/mail/compose/src/recipient_resolution.cpp
  app/mail/reading/tests/icalendar_test.cpp
  app/mail/src/folder_cleanup.cpp
  app/mail/src/mail_list_proxy_model.cpp
  app/model/src/mail_notifications.cpp
  app/model/src/mail_state.cpp
  app/model/src/message_list_model.cpp
  app/model/src/queued_mail_ops.cpp
  app/model/tests/interface_requests_test.cpp
  app/model/tests/mail_lists_test.cpp
  app/models/tests/logic_test.cpp
  app/models/tests/records_json_test.cpp
  app/platform/src/inline_data_urls.cpp
  app/platform/src/keychain.cpp
  app/platform/tests/keychain_test.cpp
  app/platform/tests/log_redactor_test.cpp
  app/platform/tests/mail_rules_test.cpp
  app/platform/tests/signatures_test.cpp
  app/sync/src/sync_coordinator_calendar.cpp
  app/sync/src/sync_records.cpp
  app/sync/tests/work_answer_test.cpp
  app/ui/accounts/src/account_management_form.cpp
  app/ui/accounts/src/account_window_exchange.cpp
  app/ui/accounts/src/account_window_meetings.cpp
  app/ui/accounts/src/account_window_schedule.cpp
  app/ui/calendar/src/calendar_lists_panel.cpp
  app/ui/calendar/src/create_event_form.cpp
  app/ui/calendar/src/event_editor.cpp
  app/ui/compose/src/compose_host.cpp
  app/ui/mail/src/mail_view.cpp
  app/ui/mail/src/mailbox_sidebar_model.cpp
  app/ui/reminders/src/follow_up_overlay.cpp
  core/domain/tests/message_test.cpp
  core/domain/tests/sync_rules_test.cpp
  core/ffi/src/exports_mail_session.cpp
  core/ffi/src/exports_orchestrator.cpp
  core/ffi/src/exports_store.cpp
  core/ffi/src/exports_sync_session.cpp
  core/ffi/tests/callback_test.cpp
  core/ffi/tests/mail_session_test.cpp
  core/ffi/tests/orchestrator_test.cpp
  core/ffi/tests/provider_context_test.cpp
  core/ffi/tests/provider_sessions_test.cpp
  core/ffi/tests/store_handle_test.cpp
  core/ffi/tests/sync_session_peer_test.cpp
  core/ffi/tests/sync_session_test.cpp
  core/ffi/tests/web_accounts_test.cpp
  core/providers-common/tests/http_test.cpp
  core/providers-eas/tests/mail_test.cpp
  core/providers-ews/tests/changes_test.cpp
  core/providers-ews/tests/folders_test.cpp
  core/providers-ews/tests/sync_fetch_test.cpp
  core/providers-gmail/src/filter_records.cpp
  core/providers-gmail/src/people_records.cpp
  core/providers-gmail/src/records.cpp
  core/providers-gmail/src/vacation_records.cpp
  core/providers-gmail/tests/calendar_ops_test.cpp
  core/providers-gmail/tests/oof_test.cpp
  core/providers-gmail/tests/people_test.cpp
  core/providers-gmail/tests/rules_test.cpp
  core/providers-gmail/tests/sync_test.cpp
  core/providers-graph/src/types.cpp
  core/providers-graph/tests/calendar_test.cpp
  core/providers-graph/tests/mapping_test.cpp
  core/providers-graph/tests/messages_test.cpp
  core/providers-imap/tests/config_smtp_test.cpp
  core/providers-meetings/src/zoom.cpp
  core/security/tests/redact_test.cpp
  core/store/tests/mail_changes_test.cpp
  core/store/tests/readiness_test.cpp
  core/sync/tests/calendar_orchestrator_test.cpp
  core/sync/tests/contact_orchestrator_test.cpp
  core/sync/tests/orchestrator_object_test.cpp
  core/wire/src/payloads.cpp
  tests/support/tests/smtp_sink_test.cpp)
function(tovrin_unity target)
  if(NOT TOVRIN_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOVRIN_UNITY_BATCH_SIZE})
  # A fixture in an anonymous namespace is reported as if it were in a header once its file is
  # included into a batch; it is still local to that file.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    if(relative IN_LIST TOVRIN_UNITY_SEPARATE)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# tovrin_component(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library with include/ as its public header root.
function(tovrin_component target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  foreach(source IN LISTS ARG_SOURCES)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    if(relative IN_LIST TOVRIN_RESTRICT_FALSE_POSITIVES)
      # Compiled on their own with every compiler (GCC's option of their own keeps them out of
      # a batch), so that every build compiles the batches CI does.
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS -Wno-restrict)
      endif()
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE tovrin_settings ${ARG_PRIVATE_DEPS})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  tovrin_unity(${target})
endfunction()

# tovrin_test_paths(<target> [NAME VALUE]...)
# Paths of this clone and build for a test program, as macros in "test_paths.hpp" (generated;
# include it where a path is used). Not compiler definitions: an absolute path on every compile
# line makes each object of the program differ between two clones, so the compiler cache could
# share none of them between worktrees or CI runs. VALUE may hold generator expressions.
function(tovrin_test_paths target)
  get_target_property(generated ${target} TOVRIN_TEST_PATHS_HEADER)
  if(NOT generated)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths)
    set_target_properties(${target} PROPERTIES TOVRIN_TEST_PATHS_HEADER ON)
    set_property(TARGET ${target} APPEND PROPERTY TOVRIN_TEST_PATHS
      "#define TOVRIN_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\""
      "#define TOVRIN_FIXTURES_DIR \"${PROJECT_SOURCE_DIR}/tests/fixtures\"")
    file(GENERATE OUTPUT ${dir}/test_paths.hpp CONTENT
      "#pragma once\n$<GENEX_EVAL:$<JOIN:$<TARGET_PROPERTY:${target},TOVRIN_TEST_PATHS>,\n>>\n")
    target_include_directories(${target} PRIVATE ${dir})
  endif()
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name value)
    set_property(TARGET ${target} APPEND PROPERTY TOVRIN_TEST_PATHS "#define ${name} \"${value}\"")
  endwhile()
endfunction()

# tovrin_tests(<target> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest program per component; each test is its own ctest entry.
function(tovrin_tests target)
  if(NOT TOVRIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(TOVRIN_SANITIZE)
    # The page-budget tests make a thousand fixture requests: 50-100 s alone under the sanitizers,
    # past 120 s beside the rest of the suite.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE tovrin_settings tovrin_test_settings ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  tovrin_test_paths(${target})
  tovrin_unity(${target})
  tovrin_gtest_discover(${target} TIMEOUT ${ARG_TIMEOUT} LABELS ${ARG_LABELS})
endfunction()

# tovrin_gtest_discover(<target> TIMEOUT s [LABELS ...] [ENVIRONMENT ...])
# Registers each GoogleTest case of <target> when ctest runs. Lists (several labels, several
# variables) cannot go through gtest_discover_tests' PROPERTIES: its generated script splits them,
# so a case got only the first label and a misparsed environment. They are set by a script of our
# own that ctest reads after the discovered cases. Discovery runs the program, which may take a
# while on a loaded machine: it gets a minute.
function(tovrin_gtest_discover target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_TESTS
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  set(properties "")
  if(ARG_LABELS)
    string(APPEND properties " LABELS [==[${ARG_LABELS}]==]")
  endif()
  if(ARG_ENVIRONMENT)
    string(APPEND properties " ENVIRONMENT [==[${ARG_ENVIRONMENT}]==]")
  endif()
  if(properties STREQUAL "")
    return()
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(GENERATE OUTPUT "${script}"
    CONTENT "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES${properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# tovrin_bench(<target> SOURCES ... DEPS ...)
function(tovrin_bench target)
  if(NOT TOVRIN_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE tovrin_settings ${ARG_DEPS} benchmark::benchmark)
  tovrin_test_paths(${target})
endfunction()

# tovrin_fuzz(<target> SOURCES ... DEPS ... [SEEDS folder...]): a libFuzzer program (clang,
# -DTOVRIN_FUZZ=ON). Its seeds, which keep its findings too, are in seeds/<name> beside it (the
# first source's name less "_fuzz.cpp") unless SEEDS names other folders. With the tests on,
# ctest replays them (label "fuzz-replay"): in the fuzz build through the libFuzzer program
# itself, elsewhere through <target>_replay, the target over fuzz/replay.cpp built with the
# regular compiler (and the build's sanitizers), so every target compiles in every test build.
function(tovrin_fuzz target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SEEDS" ${ARGN})
  set(seeds "")
  if(ARG_SEEDS)
    foreach(dir IN LISTS ARG_SEEDS)
      if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
        message(FATAL_ERROR "${target}: no seed folder ${dir}")
      endif()
      list(APPEND seeds ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    endforeach()
  else()
    list(GET ARG_SOURCES 0 first)
    get_filename_component(stem ${first} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" stem ${stem})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${stem})
      list(APPEND seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${stem})
    endif()
  endif()
  if(TOVRIN_FUZZ)
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE tovrin_settings ${ARG_DEPS})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set(replay ${target})
    # Each seed once, nothing new tried.
    set(options -runs=0)
  elseif(TOVRIN_TESTS)
    set(replay ${target}_replay)
    if(NOT TARGET tovrin_fuzz_replay)
      # The driver's main(), compiled once for every target.
      add_library(tovrin_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay.cpp)
      target_link_libraries(tovrin_fuzz_replay PRIVATE tovrin_settings tovrin_test_settings)
    endif()
    add_executable(${replay} ${ARG_SOURCES})
    target_link_libraries(${replay} PRIVATE tovrin_settings tovrin_test_settings tovrin_fuzz_replay ${ARG_DEPS})
    set(options "")
  else()
    return()
  endif()
  if(TOVRIN_TESTS)
    add_test(NAME ${replay} COMMAND ${replay} ${options} ${seeds})
    set_tests_properties(${replay} PROPERTIES LABELS fuzz-replay TIMEOUT 300)
  endif()
endfunction()
