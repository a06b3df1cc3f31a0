# cmake -DNM=<nm> -DARCHIVES=<a;b;...> [-DSTAMP=<file>] -P QxaaIsaSymbols.cmake
#
# Fails when an object compiled for one instruction set (foo_sse41.cpp.o,
# foo_avx2.cpp.o, foo_avx512vbmi.cpp.o, foo_neon.cpp.o) defines an external
# symbol, strong or weak, that any other object of the archives also
# defines. The linker keeps one copy of such a symbol for every caller, so
# an inline helper with external linkage in a shared header, or a template
# instantiated in a kernel file, can hand AVX2 code to the SSE4.1 path or to
# the plain one. Helpers that kernel files include must have internal
# linkage.
if(NOT NM OR NOT ARCHIVES)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DARCHIVES=<archives> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

set(isa_member_pattern "_(sse41|avx2|avx512vbmi|neon)\\.cpp\\.o(bj)?$")
set(isa_symbols)
foreach(archive IN LISTS ARCHIVES)
  if(NOT archive)
    continue()
  endif()
  execute_process(COMMAND ${NM} -A -P --defined-only --extern-only ${archive}
    OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${archive}: ${errors}")
  endif()
  get_filename_component(archive_name ${archive} NAME)
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # GNU nm: "lib.a[member.o]: symbol T value size"; llvm-nm: "lib.a:member.o: symbol T ...".
    if(NOT line MATCHES "[[:]([^]:[]+)\\]?: ([^ ]+) ([A-Za-z]) ")
      continue()
    endif()
    set(member ${CMAKE_MATCH_1})
    set(symbol ${CMAKE_MATCH_2})
    # The personality routine's reference is data the toolchain emits alike
    # into every object with unwind tables.
    if(symbol MATCHES "^DW\\.ref\\.")
      continue()
    endif()
    string(MD5 key "${symbol}")
    list(APPEND def_${key} "${archive_name}(${member})")
    set(name_${key} "${symbol}")
    if(member MATCHES "${isa_member_pattern}")
      list(APPEND isa_symbols ${key})
    endif()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES isa_symbols)
set(clashes "")
foreach(key IN LISTS isa_symbols)
  list(LENGTH def_${key} count)
  if(count GREATER 1)
    string(REPLACE ";" ", " objects "${def_${key}}")
    string(APPEND clashes "  ${name_${key}}: ${objects}\n")
  endif()
endforeach()
if(clashes)
  message(FATAL_ERROR "An object built for one instruction set defines an external symbol "
    "that another object defines too; the linker would keep one copy for all callers. "
    "Give these helpers internal linkage (static inline, or an anonymous namespace):\n"
    "${clashes}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
