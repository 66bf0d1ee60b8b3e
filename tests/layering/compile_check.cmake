# Compiles SOURCE as a file of a folder would be compiled: with that
# folder's include directories (INCLUDES, separated by "|") and nothing
# else.  Fails when the compiler refuses it.
string(REPLACE "|" ";" dirs "${INCLUDES}")
set(flags "")
foreach(dir ${dirs})
    list(APPEND flags "-I${dir}")
endforeach()
execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${flags} ${SOURCE}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SOURCE} does not compile:\n${err}")
endif()
message(STATUS "${SOURCE} compiles")
