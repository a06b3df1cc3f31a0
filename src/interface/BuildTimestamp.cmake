# The build time and date in the forms of the compiler's __TIME__ and
# __DATE__ ("14:30:23", "Dec 20 2023", a one-digit day padded with a space):
# the moment SOURCE_DATE_EPOCH names, in UTC as the compilers read it, when
# that is set (reproducible builds); otherwise now, in local time. The month
# is named here, not by the C library, whose names follow the locale.
function(qxaa_build_timestamp time_out date_out)
  set(utc "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(utc UTC)
  endif()
  # One reading, so that the time and the date are of the same moment.
  string(TIMESTAMP stamp "%H:%M:%S %m %d %Y" ${utc})
  string(REPLACE " " ";" stamp "${stamp}")
  list(GET stamp 0 time)
  list(GET stamp 1 month)
  list(GET stamp 2 day)
  list(GET stamp 3 year)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  string(REGEX REPLACE "^0" " " day "${day}")
  set(${time_out} "${time}" PARENT_SCOPE)
  set(${date_out} "${month_name} ${day} ${year}" PARENT_SCOPE)
endfunction()
