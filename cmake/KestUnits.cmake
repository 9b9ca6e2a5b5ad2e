# Every source unit knows its own name (the file name without extension):
# log lines start with it, as "%s:%d " or "%s(%d): ".
function(kest_units)
  foreach(src ${ARGN})
    get_filename_component(unit "${src}" NAME_WE)
    set_property(SOURCE "${src}" APPEND PROPERTY COMPILE_DEFINITIONS "KEST_UNIT=\"${unit}\"")
  endforeach()
endfunction()
