# Starts (-DACTION=start) or ends (-DACTION=stop) the Wine server that the
# tests share, with the services Wine runs beside the programs. Their output
# goes to files in LOG_DIR, never to a test's output.
separate_arguments(server UNIX_COMMAND "${SERVER}")
separate_arguments(wine UNIX_COMMAND "${WINE}")
# Ends the server left by an earlier run or by the test discovery, if any.
execute_process(COMMAND ${server} -k OUTPUT_QUIET ERROR_QUIET)
if(ACTION STREQUAL "stop")
    return()
endif()
# Kept for a minute without programs, so that it outlives a stopped run only briefly.
execute_process(COMMAND ${server} -p60 INPUT_FILE /dev/null
    OUTPUT_FILE ${LOG_DIR}/wine-server.log ERROR_FILE ${LOG_DIR}/wine-server.log RESULT_VARIABLE failed)
if(failed)
    file(READ ${LOG_DIR}/wine-server.log log)
    message(FATAL_ERROR "the Wine server did not start (${failed}):\n${log}")
endif()
execute_process(COMMAND ${wine} wineboot --init INPUT_FILE /dev/null
    OUTPUT_FILE ${LOG_DIR}/wine-boot.log ERROR_FILE ${LOG_DIR}/wine-boot.log RESULT_VARIABLE failed)
if(failed)
    file(READ ${LOG_DIR}/wine-boot.log log)
    message(FATAL_ERROR "wineboot failed (${failed}):\n${log}")
endif()
