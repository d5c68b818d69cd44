execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE} ERROR_VARIABLE warnings RESULT_VARIABLE failed)
if(failed OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff -man -ww: ${warnings}")
endif()
