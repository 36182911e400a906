# Installation (cmake --install BUILD --prefix P), the CMake package and the
# pkg-config file for plug-in authors, and the Debian package (make package).
# The installed tree has the build tree's layout, and every path in it is
# relative to it, so that it works wherever it is put:
#   bin/               the tools and qdfarm
#   lib/               the libraries, libqd<layer>.so.<major>.<minor>
#   lib/qd/plugins/    the node plug-ins
#   lib/qd/python/     qdfarm's package
#   lib/cmake/qd/      qdConfig.cmake: qd::nodeapi, qd::host, qd_add_plugin()
#   lib/pkgconfig/     qd.pc
#   include/qd/        the node interface and the plug-in frame
#   share/qd/          examples/ (the gallery), studio/, ocio/, materialx/, docs/

include(CMakePackageConfigHelpers)

set(QD_TOOLS qdinfo qdshade qdrender qddocs qdstudio)
set(QD_LIBRARIES qdhost qdtoolkit qdrenderer qdsurfaces qdgallery qdcolor qdimage qdmaterialx)
get_property(QD_PLUGINS GLOBAL PROPERTY QD_PLUGINS)

# Libraries carry the version; programs find them from bin/, libraries each
# other beside themselves, plug-ins from lib/qd/plugins/.
set_target_properties(${QD_LIBRARIES} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${QD_SOVERSION} INSTALL_RPATH "$ORIGIN")
set_target_properties(${QD_PLUGINS} PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
set_target_properties(qdhost PROPERTIES EXPORT_NAME host)
set_target_properties(qd_common PROPERTIES EXPORT_NAME common)
set_target_properties(qd_nodeapi PROPERTIES EXPORT_NAME nodeapi)

# The build tree's share/qd: the data that the source tree holds is linked
# in, what the build makes is written there (the studio page, the nodedefs).
file(MAKE_DIRECTORY ${QD_BUILD_DATA_DIR})
foreach(link examples=examples docs=docs ocio=image/ocio)
  string(REPLACE "=" ";" link ${link})
  list(GET link 0 name)
  list(GET link 1 source)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${source} ${QD_BUILD_DATA_DIR}/${name} SYMBOLIC)
endforeach()

# The loaded node types as MaterialX nodedefs, for documents that use them.
set(QD_NODEDEFS ${QD_BUILD_DATA_DIR}/materialx/qd_nodedefs.mtlx)
add_custom_command(OUTPUT ${QD_NODEDEFS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QD_BUILD_DATA_DIR}/materialx
  # The shell's redirection: qdinfo writes to its standard output.
  COMMAND $<TARGET_FILE:qdinfo> --materialx > ${QD_NODEDEFS}
  DEPENDS qdinfo ${QD_PLUGINS}
  COMMENT "MaterialX nodedefs of every node type")
add_custom_target(qd_nodedefs ALL DEPENDS ${QD_NODEDEFS})

# Exported: the tools (qd::qdshade, ... for tests that run them), the host
# core and the frame; the other libraries have no installed headers.
install(TARGETS ${QD_TOOLS} EXPORT qdTargets RUNTIME DESTINATION bin)
install(TARGETS qdhost qd_common qd_nodeapi EXPORT qdTargets
  LIBRARY DESTINATION lib
  ARCHIVE DESTINATION lib)
list(REMOVE_ITEM QD_LIBRARIES qdhost)
install(TARGETS ${QD_LIBRARIES} LIBRARY DESTINATION lib)
install(TARGETS ${QD_PLUGINS} LIBRARY DESTINATION ${QD_INSTALL_PLUGIN_DIR})

install(PROGRAMS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/qdfarm DESTINATION bin)
install(DIRECTORY ${CMAKE_BINARY_DIR}/${QD_INSTALL_PYTHON_DIR}/ DESTINATION ${QD_INSTALL_PYTHON_DIR}
  PATTERN __pycache__ EXCLUDE)

# The node interface and the plug-in frame; nothing of the host's inside.
install(DIRECTORY common/ DESTINATION include/qd FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_BINARY_DIR}/generated/qd_version.h DESTINATION include/qd)

install(DIRECTORY examples/ DESTINATION ${QD_INSTALL_DATA_DIR}/examples PATTERN .gitignore EXCLUDE)
install(DIRECTORY ${QD_STUDIO_PAGE_DIR}/ DESTINATION ${QD_INSTALL_DATA_DIR}/studio)
install(FILES image/ocio/config.ocio DESTINATION ${QD_INSTALL_DATA_DIR}/ocio)
# The nodedefs, and whatever else of MaterialX the build puts beside them.
install(DIRECTORY ${QD_BUILD_DATA_DIR}/materialx/ DESTINATION ${QD_INSTALL_DATA_DIR}/materialx)
install(FILES docs/nodes.md DESTINATION ${QD_INSTALL_DATA_DIR}/docs)
install(DIRECTORY docs/img docs/choices DESTINATION ${QD_INSTALL_DATA_DIR}/docs)

# find_package(qd): the targets, qd_add_plugin() and where the tree's
# plug-ins and data are, all relative to the installed file.
set(qd_cmake_dir lib/cmake/qd)
install(EXPORT qdTargets NAMESPACE qd:: DESTINATION ${qd_cmake_dir})
configure_package_config_file(cmake/qdConfig.cmake.in ${CMAKE_BINARY_DIR}/package/qdConfig.cmake
  INSTALL_DESTINATION ${qd_cmake_dir}
  PATH_VARS QD_INSTALL_PLUGIN_DIR QD_INSTALL_DATA_DIR)
# 0.x: a new minor version may change the interface, as the SONAMEs say.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/qdConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/qdConfig.cmake ${CMAKE_BINARY_DIR}/package/qdConfigVersion.cmake
  cmake/qdPlugin.cmake DESTINATION ${qd_cmake_dir})
configure_file(cmake/qd.pc.in ${CMAKE_BINARY_DIR}/package/qd.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/qd.pc DESTINATION lib/pkgconfig)

# make package: a Debian package of the installed tree under /usr. The
# libraries it needs are computed from the binaries (dpkg-shlibdeps); what
# qdfarm runs, which no binary names, is listed here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shading-node plug-ins with their host, renderer and tools")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Shading-node plug-ins for production ray tracing, the stand-in host\n"
  "library that runs them, a renderer (qdrender), tools to evaluate, list and\n"
  "document node types (qdshade, qdinfo, qddocs), a look-development page\n"
  "(qdstudio), a Slurm front end (qdfarm), and the node interface and CMake\n"
  "package for writing plug-ins of one's own.")
set(CPACK_PACKAGE_CONTACT "qd developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries, which dpkg-shlibdeps must find inside the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
# qdfarm: Debian's Python with OpenImageIO's bindings, and oiiotool for the stitch.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-openimageio, openimageio-tools")
include(CPack)
