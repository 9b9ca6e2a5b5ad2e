# Layers of the updater. Every layer is one folder and one static library
# target; a layer publishes only the headers of its include/ folder and links
# only the layers below it, so a source that includes a header of a higher
# layer does not find it and the build fails:
#
#   core (libcore) <- storage (libstorage) <- platform (boot, disk, external,
#   lib/system) <- updater base (updater/base) <- boot media (bootmedia)
#   <- cluster facts (updater/cluster) <- checks (updater/checks), hooks
#   (updater/hooks) <- update sequence and command line (updater)
#
# kest_layer(NAME SOURCES... [LINKS targets...]) makes one layer's target.
function(kest_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_LINKS})
endfunction()
