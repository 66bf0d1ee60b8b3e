# One file the web page fetches, made ready at build time: a script loses
# its source-map comment (nothing is there to fetch), and the result is
# written as it is served and gzipped once, so that no request compresses.
#
#   -DIN=source -DOUT=served -DGZ=served.gz -DGZIP=/bin/gzip
file(READ ${IN} text)
if(IN MATCHES "\\.js$")
    string(FIND "${text}" "\n//# sourceMappingURL=" at REVERSE)
    if(NOT at EQUAL -1)
        math(EXPR keep "${at} + 1")
        string(SUBSTRING "${text}" 0 ${keep} text)
    endif()
endif()
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
# -n: no name or time in the header, so the same file gives the same bytes.
execute_process(COMMAND ${GZIP} -9 -n -c ${OUT} OUTPUT_FILE ${GZ}.tmp RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "gzip of ${OUT} failed")
endif()
file(COPY_FILE ${GZ}.tmp ${GZ} ONLY_IF_DIFFERENT)
