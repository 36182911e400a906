# cmake -DQDSHADE=... -DPLUGINS=... -DDIR=... -P run_network.cmake: qdshade
# evaluates DIR/checker.json at the points of DIR/points.jsonl with the
# plug-ins of PLUGINS; its output must be DIR/expected.jsonl, line for line.
execute_process(COMMAND ${QDSHADE} --plugins ${PLUGINS} --input ${DIR}/points.jsonl ${DIR}/checker.json
  RESULT_VARIABLE status OUTPUT_VARIABLE got ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qdshade failed (${status}): ${errors}")
endif()
file(READ ${DIR}/expected.jsonl expected)
if(NOT got STREQUAL expected)
  message(FATAL_ERROR "qdshade printed\n${got}expected\n${expected}")
endif()
