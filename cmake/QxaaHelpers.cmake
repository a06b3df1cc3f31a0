# Applies the project's warning flags to a target of our own.
function(qxaa_warnings target)
  target_compile_options(${target} PRIVATE ${QXAA_WARNINGS})
endfunction()

# Compiles x86-64 kernel files with the instruction set their name announces
# (foo_sse41.cpp, foo_avx2.cpp, foo_avx512vbmi.cpp). The files guard their bodies with
# defined(__x86_64__), so on AArch64 they compile to nothing.
function(qxaa_simd_flags)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    foreach(src IN LISTS ARGN)
      if(src MATCHES "_avx512vbmi\\.cpp$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS
          "-mavx2;-mavx512f;-mavx512bw;-mavx512vl;-mavx512vbmi")
      elseif(src MATCHES "_avx2\\.cpp$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2")
      elseif(src MATCHES "_sse41\\.cpp$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse4.1")
      endif()
    endforeach()
  endif()
endfunction()
