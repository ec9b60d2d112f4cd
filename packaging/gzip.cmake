# Compresses INPUT into OUTPUT with gzip -9n: best compression, and no file
# name or time stamp in the header, so the same input always gives the same
# bytes.
# Usage: cmake -DGZIP=/bin/gzip -DINPUT=file -DOUTPUT=file.gz -P gzip.cmake
execute_process(
  COMMAND "${GZIP}" -9n -c "${INPUT}"
  OUTPUT_FILE "${OUTPUT}.tmp"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "gzip -9n ${INPUT} failed: ${status}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
