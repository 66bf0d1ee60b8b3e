# Fails, saying how to bring it up to date, when a checked-in file differs
# from the one the build made.
#
#   cmake -DMADE=... -DCHECKED_IN=... -P same_file.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${MADE} ${CHECKED_IN}
    RESULT_VARIABLE differ)
if(differ)
    message(FATAL_ERROR "${CHECKED_IN} is not what the build makes (${MADE}); "
        "if the change is meant, copy it over: cp ${MADE} ${CHECKED_IN}")
endif()
