# Applies the project's warning flags to a target of our own.
function(qxaa_warnings target)
  target_compile_options(${target} PRIVATE ${QXAA_WARNINGS})
endfunction()

# The architecture names the kernel files are chosen by: aarch64 or x86_64.
function(qxaa_kernel_arch out processor)
  if(processor MATCHES "^(aarch64|arm64|ARM64)$")
    set(${out} aarch64 PARENT_SCOPE)
  elseif(processor MATCHES "^(x86_64|AMD64|amd64)$")
    set(${out} x86_64 PARENT_SCOPE)
  else()
    set(${out} ${processor} PARENT_SCOPE)
  endif()
endfunction()

# The sources an architecture builds: foo_neon.cpp only for aarch64,
# foo_sse41.cpp and foo_avx2.cpp only for x86_64, every other file for both.
function(qxaa_sources_for_arch out arch)
  set(kept)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "_neon\\.cpp$" AND NOT arch STREQUAL "aarch64")
      continue()
    endif()
    if(src MATCHES "_(sse41|avx2|avx512vbmi)\\.cpp$" AND NOT arch STREQUAL "x86_64")
      continue()
    endif()
    list(APPEND kept ${src})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# The instruction-set flags an x86-64 kernel file is compiled with, from its
# name (foo_sse41.cpp, foo_avx2.cpp, foo_avx512vbmi.cpp); empty for every
# other file.
function(qxaa_simd_flag out src)
  if(src MATCHES "_avx512vbmi\\.cpp$")
    set(${out} "-mavx2;-mavx512f;-mavx512bw;-mavx512vl;-mavx512vbmi" PARENT_SCOPE)
  elseif(src MATCHES "_avx2\\.cpp$")
    set(${out} -mavx2 PARENT_SCOPE)
  elseif(src MATCHES "_sse41\\.cpp$")
    set(${out} -msse4.1 PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Compiles x86-64 kernel files with the instruction set their name announces.
function(qxaa_simd_flags)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    foreach(src IN LISTS ARGN)
      qxaa_simd_flag(flag ${src})
      if(flag)
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${flag}")
      endif()
    endforeach()
  endif()
endfunction()
