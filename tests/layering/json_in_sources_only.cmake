# Fails when a header under DIRS (separated by "|") includes the JSON
# library: it is used by the .cpp files that read or write JSON, and a
# header that included it would hand it to every file that includes that
# header.
string(REPLACE "|" ";" dirs "${DIRS}")
set(found "")
foreach(dir ${dirs})
    if(IS_DIRECTORY ${dir})
        file(GLOB_RECURSE headers ${dir}/*.h ${dir}/*.hpp)
    else()
        set(headers ${dir})
    endif()
    foreach(header ${headers})
        file(STRINGS ${header} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]nlohmann/")
        foreach(hit ${hits})
            string(APPEND found "${header}: ${hit}\n")
        endforeach()
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "the JSON library included by a header:\n${found}")
endif()
message(STATUS "the JSON library in no header")
