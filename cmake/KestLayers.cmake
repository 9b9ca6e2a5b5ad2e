# The layers of the updater, lowest first: the one place their order is
# written. Every entry is one layer; folders named in one entry are siblings,
# which must not use each other. Each folder is one static library target
# that publishes only its include/ folder and links exactly the layers it
# includes (its CMakeLists.txt), so a source that includes a header of a
# higher layer does not compile. scripts/layer_check.py reads this list.
set(KEST_LAYERS
  "libcore"
  "libstorage"
  "boot external system"
  "base"
  "bootmedia cluster"
  "checks hooks signed"
  "updater")
# Beside the updater, on the core library alone.
set(KEST_SIDE_LAYERS
  "nvme"
  "tools/kestnvme")

# kest_layer(NAME SOURCES... [LINKS targets...]) makes one layer's target.
function(kest_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_LINKS})
endfunction()
