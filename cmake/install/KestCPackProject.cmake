# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE). Lays out,
# for each library package built here, a package root holding the library
# under its soname and DEBIAN/shlibs with the line that package ships, so
# that dpkg-shlibdeps (pointed at these roots) turns a program's or
# library's need of libkestcore.so.6 or libkestnvme.so.1 into a dependency
# on libkestcore6 or libkestnvme1, as it does for any installed library.
file(REMOVE_RECURSE ${KEST_SHLIBS_ROOT})
foreach(entry IN LISTS KEST_SHLIBS)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 pkg)
  list(GET parts 1 file)
  list(GET parts 2 soname)
  string(REGEX MATCH "^(.*)\\.so\\.([0-9]+)$" _ "${soname}")
  set(root ${KEST_SHLIBS_ROOT}/${pkg})
  file(MAKE_DIRECTORY ${root}/DEBIAN ${root}${KEST_LIBDIR})
  file(CREATE_LINK ${file} ${root}${KEST_LIBDIR}/${soname} SYMBOLIC)
  file(WRITE ${root}/DEBIAN/shlibs "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${pkg} (>= ${KEST_DEB_VERSION})\n")
endforeach()
