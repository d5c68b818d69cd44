# Renders the manual page as plain ASCII text with CR LF line breaks, for
# Windows users.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE} OUTPUT_VARIABLE page RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "groff could not render ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" page "${page}")
file(WRITE ${TEXT} "${page}")
