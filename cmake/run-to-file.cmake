# SPDX-License-Identifier: Apache-2.0
# cmake -DPROGRAM=... -DARGS=a;b -DOUTPUT=file -P run-to-file.cmake
# Runs PROGRAM and writes its standard output to OUTPUT (only on success).
execute_process(COMMAND ${PROGRAM} ${ARGS} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${PROGRAM} ${ARGS} failed: ${rc}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
