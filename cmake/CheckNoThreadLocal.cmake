# cmake -DREADELF=<readelf> -DLIBRARY=<file> -DSTAMP=<file> -P CheckNoThreadLocal.cmake
#
# Fails when the library holds thread-local storage or reaches any (its own,
# or the C++ runtime's through std::call_once and the like). Loaded with
# dlopen, as a vendor layer loads it, a library's thread-local block is taken
# from the heap on each thread's first use, and when that allocation fails
# the loader ends the process: a failed allocation would no longer fail only
# the call. Writes STAMP when the library is clean.
if(NOT READELF OR NOT LIBRARY OR NOT STAMP)
  message(FATAL_ERROR "CheckNoThreadLocal.cmake needs READELF, LIBRARY and STAMP")
endif()
set(listing ${STAMP}.readelf)
execute_process(
  COMMAND ${READELF} -W --program-headers --relocs --dyn-syms ${LIBRARY}
  OUTPUT_FILE ${listing} ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}: ${errors}")
endif()
# A TLS segment; a thread-local relocation of either architecture (x86-64's
# DTPMOD64, DTPOFF64 and TPOFF64, AArch64's TLS_* and TLSDESC); a symbol of
# type TLS; the lookup function of the general dynamic model.
file(STRINGS ${listing} found REGEX
  "^ +TLS +0x|R_[A-Z0-9_]*(TLS|DTPMOD|DTPOFF|TPOFF|TPREL)| TLS +(LOCAL|GLOBAL|WEAK|UNIQUE) |__tls_get_addr")
file(REMOVE ${listing})
if(found)
  string(REPLACE ";" "\n" lines "${found}")
  file(REMOVE ${STAMP})
  message(FATAL_ERROR
    "${LIBRARY} uses thread-local storage, which a library loaded with dlopen takes from the "
    "heap on each thread's first use (the loader aborts the process when that fails); use a "
    "static, an atomic or per-handle state instead:\n${lines}")
endif()
file(TOUCH ${STAMP})
