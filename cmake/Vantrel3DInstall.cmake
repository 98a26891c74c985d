# Installation: the layers as libraries (static unless BUILD_SHARED_LIBS), their headers under include/vantrel3d (the source
# folders kept, so the include lines inside the tree hold unchanged for users), the form compiler
# with its CMake function, and a package configuration exporting the targets as Vantrel3D::<name>.
#
#   cmake --install <build dir> --prefix <dir>
#   find_package(Vantrel3D 1.0) ... target_link_libraries(app PRIVATE Vantrel3D::vantrel)

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VANTREL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vantrel3d)
set(VANTREL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel3D)

# Each layer's exported name, and the include folder it adds for its users.
set(VANTREL_EXPORTED_LAYERS vantrel_rtl rtl platform vantrel_gl gl platform vantrel_present present platform
                            vantrel_ui ui platform vantrel vantrel lib)
set(VANTREL_INSTALLED_TARGETS formc)
while(VANTREL_EXPORTED_LAYERS)
  list(POP_FRONT VANTREL_EXPORTED_LAYERS layer name folder)
  if(NOT TARGET ${layer})
    continue()
  endif()
  set_target_properties(${layer} PROPERTIES EXPORT_NAME ${name})
  add_library(Vantrel3D::${name} ALIAS ${layer})
  target_include_directories(${layer} INTERFACE $<INSTALL_INTERFACE:${VANTREL_INSTALL_INCLUDEDIR}/${folder}>)
  target_compile_features(${layer} INTERFACE cxx_std_20)
  # A sanitized build's libraries call the sanitizer runtimes: a program linking them must link
  # those too. Inside the tree every target gets the option already.
  if(VANTREL_SANITIZE)
    target_link_options(${layer} INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
  endif()
  list(APPEND VANTREL_INSTALLED_TARGETS ${layer})
endwhile()

# The installed form compiler finds shared layers in the installed library folder.
set_target_properties(formc PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS ${VANTREL_INSTALLED_TARGETS} EXPORT Vantrel3DTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/source/ DESTINATION ${VANTREL_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" PATTERN "*.inc")
install(EXPORT Vantrel3DTargets NAMESPACE Vantrel3D:: DESTINATION ${VANTREL_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/Vantrel3DConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/Vantrel3DConfig.cmake
                              INSTALL_DESTINATION ${VANTREL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/Vantrel3DConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/Vantrel3DConfig.cmake ${PROJECT_BINARY_DIR}/Vantrel3DConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/VantrelEmbedForm.cmake
        DESTINATION ${VANTREL_INSTALL_CMAKEDIR})
