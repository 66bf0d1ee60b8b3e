# Fails when a file under DIRS (separated by "|") whose name matches one of
# GLOBS (separated by "|", e.g. "*.cpp|*.h") has an include whose path
# starts as PATTERN (a regular expression) says; WHAT names the rule in the
# message.  For what include paths cannot stop: an include that climbs out
# of its folder, or a library kept out of headers.
string(REPLACE "|" ";" dirs "${DIRS}")
string(REPLACE "|" ";" globs "${GLOBS}")
set(found "")
foreach(dir ${dirs})
    if(IS_DIRECTORY ${dir})
        set(patterns "")
        foreach(glob ${globs})
            list(APPEND patterns ${dir}/${glob})
        endforeach()
        file(GLOB_RECURSE files ${patterns})
    else()
        set(files ${dir})
    endif()
    foreach(file ${files})
        file(STRINGS ${file} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${PATTERN}")
        foreach(hit ${hits})
            string(APPEND found "${file}: ${hit}\n")
        endforeach()
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "${WHAT}:\n${found}")
endif()
message(STATUS "no ${WHAT}")
