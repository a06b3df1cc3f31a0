# What `cmake --install` puts under the prefix, and only what the build made:
#  - the library: on a host build its versioned file, the SONAME link and the
#    development link; on a device build the one file of the module's name;
#  - the public C headers, a CMake package configuration (the imported
#    target QxActionAssessment::QxActionAssessment) and a pkg-config file;
#  - on a host build, the NN adapter and decryption stand-ins and the host
#    platform library they, the library and the tools share (one property
#    store, log and trace per process) in a folder of their own,
#    lib/qxactionassessment/host, where they neither shadow nor are shadowed
#    by real libraries of those names, and which the library and the tools
#    name in their run paths; and the command-line tools (bin/).
# A device build installs the device's artefact alone: no stand-in, no tool
# (its tools are linked against the workstation's libc shim, for its own
# tests), nothing that only the workstation's link needs.
include(CMakePackageConfigHelpers)

set(QXAA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QxActionAssessment)

install(TARGETS QxActionAssessment EXPORT QxActionAssessmentTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/src/records/include/QxActionAssessment.h
  ${PROJECT_SOURCE_DIR}/src/records/include/QxActionAssessmentResult.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The NN adapter's layout check, for a vendor team to compile against its SDK.
install(FILES ${PROJECT_SOURCE_DIR}/src/platform/NNAdapterLayoutCheck.c
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qxactionassessment)

if(QXAA_HOST_PLATFORM)
  # The run paths of the installed files, relative to where each is.
  file(RELATIVE_PATH libdir_to_stand_ins /${CMAKE_INSTALL_LIBDIR} /${QXAA_STAND_IN_DIR})
  file(RELATIVE_PATH bindir_to_stand_ins /${CMAKE_INSTALL_BINDIR} /${QXAA_STAND_IN_DIR})
  set_target_properties(QxActionAssessment PROPERTIES
    INSTALL_RPATH "$ORIGIN/${libdir_to_stand_ins}")
  # OPTIONAL: a build of some targets only (the library, say) installs what
  # it made. The NN adapter stand-in is the library's link dependency; the
  # decryption stand-in is opened from a sysroot, so a build may lack it.
  foreach(stand_in qxaa_nnadapter qxaa_tessel qxaa_hostsim)
    if(TARGET ${stand_in})
      install(TARGETS ${stand_in} LIBRARY DESTINATION ${QXAA_STAND_IN_DIR} OPTIONAL)
    endif()
  endforeach()
  foreach(tool qxaa-replay qxaa-check qxnn qxe1 qxaa-tune qxaa-features)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)
    endif()
  endforeach()
  # The tools link the host platform library; the tuner also links the
  # library's code and runs the model on the NN adapter stand-in.
  foreach(tool qxaa-replay qxaa-check qxnn qxe1 qxaa-tune qxaa-features)
    if(TARGET ${tool})
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${bindir_to_stand_ins}")
    endif()
  endforeach()
endif()

install(EXPORT QxActionAssessmentTargets NAMESPACE QxActionAssessment::
  DESTINATION ${QXAA_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QxActionAssessmentConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/QxActionAssessmentConfig.cmake
  INSTALL_DESTINATION ${QXAA_CMAKE_PACKAGE_DIR})
# As the host SONAME: an incompatible change moves the major version
# (docs/abi.md).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/QxActionAssessmentConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/QxActionAssessmentConfig.cmake
  ${PROJECT_BINARY_DIR}/package/QxActionAssessmentConfigVersion.cmake
  DESTINATION ${QXAA_CMAKE_PACKAGE_DIR})

# The pkg-config file names its directories relative to its own place, so
# the package works under whatever prefix it is installed to.
set(QXAA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QXAA_PKGCONFIG_TO_PREFIX /${QXAA_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" QXAA_PKGCONFIG_TO_PREFIX "${QXAA_PKGCONFIG_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qxactionassessment.pc.in
  ${PROJECT_BINARY_DIR}/package/qxactionassessment.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/qxactionassessment.pc
  DESTINATION ${QXAA_PKGCONFIG_DIR})
