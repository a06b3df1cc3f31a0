# What `cmake --install` puts under the prefix: the library (versioned file,
# its SONAME link and the development link), the public C headers, the
# command-line tools (a host build adds the tuner), a CMake package configuration (the imported target
# QxActionAssessment::QxActionAssessment) and a pkg-config file. A host build
# installs the NN adapter and decryption stand-ins beside the library; a
# device build installs none of them.
include(CMakePackageConfigHelpers)

set(QXAA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QxActionAssessment)

install(TARGETS QxActionAssessment EXPORT QxActionAssessmentTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/src/records/include/QxActionAssessment.h
  ${PROJECT_SOURCE_DIR}/src/records/include/QxActionAssessmentResult.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

foreach(tool qxaa-replay qxnn qxe1)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(QXAA_HOST_PLATFORM)
  install(TARGETS qxaa_nnadapter qxaa_tessel LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # The tuner and the replay's decision-trace pass link the library's code
  # and run the model on the installed NN adapter stand-in, which they find
  # beside the library.
  file(RELATIVE_PATH bin_to_libdir /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  if(TARGET qxaa-replay AND TARGET qxaa_replay_trace)
    set_target_properties(qxaa-replay PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_libdir}")
  endif()
  if(TARGET qxaa-tune)
    set_target_properties(qxaa-tune PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_libdir}")
    install(TARGETS qxaa-tune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endif()

install(EXPORT QxActionAssessmentTargets NAMESPACE QxActionAssessment::
  DESTINATION ${QXAA_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QxActionAssessmentConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/QxActionAssessmentConfig.cmake
  INSTALL_DESTINATION ${QXAA_CMAKE_PACKAGE_DIR})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/QxActionAssessmentConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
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
