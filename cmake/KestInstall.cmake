# Installing the deliverables like a Debian system component: install rules
# with the GNU directory variables, pkg-config and CMake package files,
# manual pages made from their scdoc sources, and the Debian packages
# (cpack -G DEB in the build directory).
#
#   updater, kestnvme          ${sbindir}
#   libkestcore.so.6, .so.1    ${libdir} (soname links; .so links in -dev)
#   public C headers           ${includedir}/kest
#   libkestcore.pc, .nvme.pc   ${libdir}/pkgconfig
#   KestCore, KestNVMe         ${libdir}/cmake/<name>
#   manual pages               ${mandir}/man3, man8 (gzip -9n)
#   compatibility.md           ${datarootdir}/doc/<package> of the packages
#                              with manual pages
#
# The default prefix is /usr: the library starts /usr/sbin/nvme and the
# appliance keeps its programs there; GNUInstallDirs then gives Debian's
# multiarch library directory.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Installation prefix" FORCE)
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KEST_PACKAGE_VERSION 1.0.0)
set(KEST_PACKAGE_RELEASE 1)
set(KEST_INCLUDE_SUBDIR kest)
set(KEST_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake)
set(KEST_GEN ${PROJECT_BINARY_DIR}/install)

# Components, one per Debian package.
set(KEST_PKG_core libkestcore6)
set(KEST_PKG_nvme libkestnvme1)
set(KEST_PKG_dev libkest-dev)
set(KEST_PKG_tool kestnvme)
set(KEST_PKG_updater kest-updater)

# Include directories of an exported library: the source folders while
# building, ${includedir}/kest once installed.
function(kest_install_interface target)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(wrapped "")
  foreach(d IN LISTS dirs)
    if(d MATCHES "^\\$<")
      list(APPEND wrapped "${d}")
    else()
      list(APPEND wrapped "$<BUILD_INTERFACE:${d}>")
    endif()
  endforeach()
  list(APPEND wrapped "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${KEST_INCLUDE_SUBDIR}>")
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
endfunction()

# --- programs and libraries -------------------------------------------------
install(TARGETS updater RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT updater)
install(TARGETS kestnvme_tool RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT tool)

kest_install_interface(kestcore)
kest_install_interface(kestnvme)
install(TARGETS kestcore EXPORT KestCoreTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT core NAMELINK_COMPONENT dev)
install(TARGETS kestnvme EXPORT KestNVMeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT nvme NAMELINK_COMPONENT dev)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/libcore/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${KEST_INCLUDE_SUBDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/nvme/include/kestnvme.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${KEST_INCLUDE_SUBDIR} COMPONENT dev)

# --- pkg-config ---------------------------------------------------------------
get_target_property(KEST_CORE_VERSION kestcore VERSION)
get_target_property(KEST_NVME_VERSION kestnvme VERSION)
foreach(pc libkestcore libkestnvme)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/${pc}.pc.in ${KEST_GEN}/${pc}.pc @ONLY)
  install(FILES ${KEST_GEN}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# --- CMake packages: find_package(KestCore) / find_package(KestNVMe) -----------
foreach(pkg KestCore KestNVMe)
  if(pkg STREQUAL KestCore)
    set(ver ${KEST_CORE_VERSION})
  else()
    set(ver ${KEST_NVME_VERSION})
  endif()
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/${pkg}Config.cmake.in
    ${KEST_GEN}/${pkg}Config.cmake INSTALL_DESTINATION ${KEST_CMAKE_DIR}/${pkg})
  write_basic_package_version_file(${KEST_GEN}/${pkg}ConfigVersion.cmake
    VERSION ${ver} COMPATIBILITY SameMajorVersion)
  install(FILES ${KEST_GEN}/${pkg}Config.cmake ${KEST_GEN}/${pkg}ConfigVersion.cmake
    DESTINATION ${KEST_CMAKE_DIR}/${pkg} COMPONENT dev)
  install(EXPORT ${pkg}Targets NAMESPACE ${pkg}:: DESTINATION ${KEST_CMAKE_DIR}/${pkg} COMPONENT dev)
endforeach()

# --- manual pages --------------------------------------------------------------
# Sources in docs/man/<name>.<section>.scd; the build makes the page and its
# gzip -9n copy (what Debian installs) in ${build}/man.
find_program(SCDOC scdoc REQUIRED)
set(KEST_MAN_PAGES updater.8 kestnvme.8 kestsign.1 libkestcore.3 libkestnvme.3)
set(KEST_MAN_OUTPUTS "")
foreach(page IN LISTS KEST_MAN_PAGES)
  set(src ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
  set(out ${PROJECT_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${out} ${out}.gz
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${SCDOC} -DIN=${src} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/install/KestManPage.cmake
    DEPENDS ${src} ${PROJECT_SOURCE_DIR}/cmake/install/KestManPage.cmake
    COMMENT "Manual page ${page}" VERBATIM)
  list(APPEND KEST_MAN_OUTPUTS ${out} ${out}.gz)
endforeach()
add_custom_target(manpages ALL DEPENDS ${KEST_MAN_OUTPUTS})
install(FILES ${PROJECT_BINARY_DIR}/man/updater.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT updater)
install(FILES ${PROJECT_BINARY_DIR}/man/kestnvme.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT tool)
install(FILES ${PROJECT_BINARY_DIR}/man/libkestcore.3.gz ${PROJECT_BINARY_DIR}/man/libkestnvme.3.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)

# --- Debian packages -------------------------------------------------------------
# Each package carries its copyright file and Debian changelog; the
# updater's package also its lintian override (it is static on purpose).
set(KEST_DEB_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
add_custom_command(OUTPUT ${KEST_GEN}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -DIN=${KEST_DEB_DIR}/changelog -DOUT=${KEST_GEN}/changelog.Debian
          -P ${PROJECT_SOURCE_DIR}/cmake/install/KestManPage.cmake
  DEPENDS ${KEST_DEB_DIR}/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${KEST_GEN}/changelog.Debian.gz)
foreach(comp core nvme dev tool updater)
  install(FILES ${KEST_DEB_DIR}/copyright ${KEST_GEN}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KEST_PKG_${comp}} COMPONENT ${comp})
endforeach()
# The page of behaviour that differs from the documented one, beside the
# packages that carry the manual pages pointing to it.
foreach(comp dev tool updater)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/compatibility.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KEST_PKG_${comp}} COMPONENT ${comp})
endforeach()
install(FILES ${KEST_DEB_DIR}/kest-updater.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME kest-updater COMPONENT updater)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kos-update)
set(CPACK_PACKAGE_VERSION ${KEST_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "KOS")
set(CPACK_PACKAGE_CONTACT "KOS update machinery maintainers <kos-update@kest.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL core nvme dev tool updater)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KEST_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies on shared libraries are computed by dpkg-shlibdeps; the
# library packages declare theirs in a shlibs file. For the packages built
# here together, dpkg-shlibdeps finds those declarations in the package
# roots that KestCPackProject.cmake lays out before packaging.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(KEST_SHLIBS_ROOT ${PROJECT_BINARY_DIR}/install/shlibs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${KEST_SHLIBS_ROOT}/${KEST_PKG_core}${CMAKE_INSTALL_FULL_LIBDIR}
  ${KEST_SHLIBS_ROOT}/${KEST_PKG_nvme}${CMAKE_INSTALL_FULL_LIBDIR})
set(KEST_CPACK_SHLIBS
  "${KEST_PKG_core}|$<TARGET_FILE:kestcore>|$<TARGET_SONAME_FILE_NAME:kestcore>"
  "${KEST_PKG_nvme}|$<TARGET_FILE:kestnvme>|$<TARGET_SONAME_FILE_NAME:kestnvme>")
file(GENERATE OUTPUT ${KEST_GEN}/KestCPackProject.cmake CONTENT
"set(KEST_SHLIBS_ROOT \"${KEST_SHLIBS_ROOT}\")
set(KEST_LIBDIR \"${CMAKE_INSTALL_FULL_LIBDIR}\")
set(KEST_SHLIBS \"${KEST_CPACK_SHLIBS}\")
set(KEST_DEB_VERSION \"${KEST_PACKAGE_VERSION}-${KEST_PACKAGE_RELEASE}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/install/KestCPackProject.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${KEST_GEN}/KestCPackProject.cmake)

# Library packages let dpkg run ldconfig through its trigger. (CPack also
# writes postinst and postrm scripts calling ldconfig for libraries under
# /usr/lib; they are redundant, and lintian warns about them.)
set(CPACK_DEBIAN_CORE_PACKAGE_CONTROL_EXTRA ${KEST_DEB_DIR}/triggers)
set(CPACK_DEBIAN_NVME_PACKAGE_CONTROL_EXTRA ${KEST_DEB_DIR}/triggers)

set(CPACK_DEBIAN_CORE_PACKAGE_NAME ${KEST_PKG_core})
# libkestcore loads ICU's libraries with dlopen when a Unicode helper first
# needs them, so dpkg-shlibdeps cannot see that dependency: it is declared.
string(REGEX MATCH "^[0-9]+" KEST_ICU_MAJOR "${ICU_icu-uc_VERSION}")
set(CPACK_DEBIAN_CORE_PACKAGE_DEPENDS "libicu${KEST_ICU_MAJOR}")
set(CPACK_DEBIAN_CORE_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_CORE_DESCRIPTION "core library of the KOS update machinery
The C library that every program of the KOS update machinery uses: error
state, key-value configuration files, string lists and hashes, process
execution from argument vectors, string and Unicode helpers, platform facts,
named file locks and the privilege section.")

set(CPACK_DEBIAN_NVME_PACKAGE_NAME ${KEST_PKG_nvme})
set(CPACK_DEBIAN_NVME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_NVME_DESCRIPTION "NVMe disk queries of the KOS appliances
A C library that answers questions about NVMe solid-state disks by running
the nvme tool and reading sysfs: model, vendor, serial number and firmware
revision, PCIe slot and M.2 adapter card position, SMART health data,
temperature, the volatile write cache, flush and secure erase.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${KEST_PKG_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Headers include ICU's <unicode/umachine.h>.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "${KEST_PKG_core} (= ${KEST_PACKAGE_VERSION}-${KEST_PACKAGE_RELEASE}), ${KEST_PKG_nvme} (= ${KEST_PACKAGE_VERSION}-${KEST_PACKAGE_RELEASE}), libicu-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION "development files of libkestcore and libkestnvme
Headers, pkg-config files (libkestcore, libkestnvme), CMake package files
(find_package(KestCore), find_package(KestNVMe)) and manual pages of the
core and NVMe libraries of the KOS update machinery.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${KEST_PKG_tool})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS nvme-cli)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "NVMe disk queries from the command line
kestnvme runs one query or action of libkestnvme on one NVMe disk (serial
number, model, vendor, location, SMART data, temperature, write cache,
flush) and prints the answer.")

set(CPACK_DEBIAN_UPDATER_PACKAGE_NAME ${KEST_PKG_updater})
set(CPACK_DEBIAN_UPDATER_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_UPDATER_DESCRIPTION "update program of the KOS appliances
updater applies an update patch to a running KOS appliance: it checks the
versions and the room on the disks, installs the new boot images under the
boot lock with a backup for rollback, keeps a recovery copy of the patch
and stages the new system for the next start. It is linked statically.")

include(CPack)
