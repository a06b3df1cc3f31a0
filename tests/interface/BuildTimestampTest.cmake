# cmake -P: the build time and date that BuildTimestamp.cmake derives from
# SOURCE_DATE_EPOCH, in the forms of __TIME__ and __DATE__.
include(${CMAKE_CURRENT_LIST_DIR}/../../src/interface/BuildTimestamp.cmake)

set(failures 0)
# epoch | time | date
foreach(case
    "1703082623|14:30:23|Dec 20 2023"
    "1701738245|01:04:05|Dec  5 2023"
    "0|00:00:00|Jan  1 1970"
    "951782400|00:00:00|Feb 29 2000")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 epoch)
  list(GET case 1 expected_time)
  list(GET case 2 expected_date)
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  qxaa_build_timestamp(time date)
  if(NOT time STREQUAL expected_time OR NOT date STREQUAL expected_date)
    message("SOURCE_DATE_EPOCH=${epoch}: \"${time}\" \"${date}\", "
      "expected \"${expected_time}\" \"${expected_date}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# Without it: now, in the same forms.
unset(ENV{SOURCE_DATE_EPOCH})
qxaa_build_timestamp(time date)
if(NOT time MATCHES "^[0-2][0-9]:[0-5][0-9]:[0-6][0-9]$"
    OR NOT date MATCHES "^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9][0-9][0-9][0-9]$")
  message("now: \"${time}\" \"${date}\"")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} failures")
endif()
