# Source revision and branch of the build, read from git at configure time:
# 40 zeros and "unknown" outside a checkout of this tree. The configuration
# is refreshed when HEAD moves, so the values follow new commits. The build
# time and date are the configuration's (BuildTimestamp.cmake).
set(QXAA_SOURCE_REVISION "0000000000000000000000000000000000000000")
set(QXAA_SOURCE_BRANCH "unknown")

find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE qxaa_git_top RESULT_VARIABLE qxaa_git_rc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(qxaa_git_rc EQUAL 0)
    file(REAL_PATH "${qxaa_git_top}" qxaa_git_top)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" qxaa_source_top)
  endif()
  if(qxaa_git_rc EQUAL 0 AND qxaa_git_top STREQUAL qxaa_source_top)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --verify -q HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE qxaa_git_rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(qxaa_git_rev MATCHES "^[0-9a-f]+$")
      string(LENGTH "${qxaa_git_rev}" qxaa_git_rev_length)
      if(qxaa_git_rev_length EQUAL 40)
        set(QXAA_SOURCE_REVISION "${qxaa_git_rev}")
      endif()
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE qxaa_git_branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(qxaa_git_branch MATCHES "^[A-Za-z0-9._/-]+$")
      set(QXAA_SOURCE_BRANCH "${qxaa_git_branch}")
    endif()
    # Reconfigure when HEAD or the branch it names moves.
    foreach(qxaa_git_ref HEAD "refs/heads/${qxaa_git_branch}" packed-refs)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${qxaa_git_ref}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE qxaa_git_ref_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(qxaa_git_ref_path)
        get_filename_component(qxaa_git_ref_path "${qxaa_git_ref_path}" ABSOLUTE
          BASE_DIR ${PROJECT_SOURCE_DIR})
        if(EXISTS "${qxaa_git_ref_path}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${qxaa_git_ref_path}")
        endif()
      endif()
    endforeach()
  endif()
endif()

# A new configuration of the same revision (and SOURCE_DATE_EPOCH) keeps
# the time it took before, so reconfiguring rebuilds nothing.
include(${CMAKE_CURRENT_LIST_DIR}/BuildTimestamp.cmake)
set(qxaa_build_stamp_key "${QXAA_SOURCE_REVISION} ${QXAA_SOURCE_BRANCH} $ENV{SOURCE_DATE_EPOCH}")
if(NOT QXAA_BUILD_STAMP_KEY STREQUAL qxaa_build_stamp_key)
  qxaa_build_timestamp(QXAA_BUILD_TIME QXAA_BUILD_DATE)
  set(QXAA_BUILD_STAMP_KEY "${qxaa_build_stamp_key}" CACHE INTERNAL "")
  set(QXAA_BUILD_STAMP_TIME "${QXAA_BUILD_TIME}" CACHE INTERNAL "")
  set(QXAA_BUILD_STAMP_DATE "${QXAA_BUILD_DATE}" CACHE INTERNAL "")
endif()
set(QXAA_BUILD_TIME "${QXAA_BUILD_STAMP_TIME}")
set(QXAA_BUILD_DATE "${QXAA_BUILD_STAMP_DATE}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildVersion.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/interface/BuildVersion.h @ONLY)
target_include_directories(qxaa_interface PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/interface)
