# cmake -DQEMU=<qemu-x86_64> -DCPU=<model> -DLEVEL=<none|sse41|avx2>
#       -DKERNEL_TESTS=<imgproc_tests> -DMODE=<kernels|frames> -DPROGRAMS=<...>
#       [-DWORK=<dir>] -P RunCpuLevel.cmake
#
# kernels: each GoogleTest program in PROGRAMS under qemu as CPU, in four
#          shards (a process start under qemu costs a great deal).
# frames:  the frames program natively and under qemu as CPU, plain, with
#          dumps and with the step timers; the outputs must be the same bytes. First, the kernels the
#          CPU probe picks under qemu must be LEVEL's.
if(NOT QEMU OR NOT EXISTS "${QEMU}")
  message("cpulevels: skipped: qemu-x86_64 not found (Debian package qemu-user)")
  return()
endif()
set(qemu ${QEMU} -cpu ${CPU})

# Runs a command, failing the test with its output when it does not succeed.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    # qemu's notes on CPUID bits TCG lacks are noise here.
    string(REGEX REPLACE "[^\n]*TCG doesn't support requested feature[^\n]*\n" "" output
      "${output}")
    string(LENGTH "${output}" length)
    if(length GREATER 6000)
      math(EXPR start "${length} - 6000")
      string(SUBSTRING "${output}" ${start} -1 output)
    endif()
    message(FATAL_ERROR "${what} as ${CPU} failed (${result}):\n${output}")
  endif()
endfunction()

run("the kernel level check" ${CMAKE_COMMAND} -E env QXAA_EXPECT_CPU_LEVEL=${LEVEL}
  ${qemu} ${KERNEL_TESTS} --gtest_filter=CpuLevel.*)

if(MODE STREQUAL "kernels")
  foreach(program IN LISTS PROGRAMS)
    get_filename_component(name ${program} NAME)
    foreach(shard 0 1 2 3)
      run("${name} shard ${shard}" ${CMAKE_COMMAND} -E env GTEST_TOTAL_SHARDS=4
        GTEST_SHARD_INDEX=${shard} ${qemu} ${program})
    endforeach()
  endforeach()
elseif(MODE STREQUAL "frames")
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  foreach(suffix plain dumps timed)
    set(mode ${suffix})
    if(mode STREQUAL "plain")
      set(mode "")
    endif()
    run("the native frames (${suffix})" ${PROGRAMS} ${WORK}/native-${suffix}.bin ${mode})
    run("the frames (${suffix})" ${qemu} ${PROGRAMS} ${WORK}/${CPU}-${suffix}.bin ${mode})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
      ${WORK}/native-${suffix}.bin ${WORK}/${CPU}-${suffix}.bin RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(FATAL_ERROR "the frames (${suffix}) as ${CPU} differ from the native run: "
        "${WORK}/native-${suffix}.bin, ${WORK}/${CPU}-${suffix}.bin")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${WORK})
else()
  message(FATAL_ERROR "MODE must be kernels or frames")
endif()
