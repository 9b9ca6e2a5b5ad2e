# cmake -DIN=src -DOUT=page [-DSCDOC=scdoc] -P KestManPage.cmake
# With SCDOC: OUT is the page made from the scdoc source IN; without, a copy
# of IN. Then OUT.gz, compressed as Debian wants it (gzip -9n: no name, no
# time stamp, so the same source gives the same bytes).
if(SCDOC)
  execute_process(COMMAND ${SCDOC} INPUT_FILE ${IN} OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "scdoc failed on ${IN}")
  endif()
  file(RENAME ${OUT}.tmp ${OUT})
else()
  configure_file(${IN} ${OUT} COPYONLY)
endif()
execute_process(COMMAND gzip -9n -c ${OUT} OUTPUT_FILE ${OUT}.gz.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUT}")
endif()
file(RENAME ${OUT}.gz.tmp ${OUT}.gz)
