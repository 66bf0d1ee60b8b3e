# Makes pelorand.1 from the program's own --help and --version with
# help2man, so the page says what the program does.  Each command's help
# goes into a COMMANDS section, found by walking the "Subcommands:" lists;
# INCLUDE (contrib/pelorand.h2m.in, configured) adds what no help says:
# FILES, SIGNALS, EXIT STATUS, AUTHOR and SEE ALSO.
#
#   cmake -DHELP2MAN=... -DBINARY=... -DINCLUDE=... -DOUT=... -DWORK=... -P man_page.cmake

function(help_of command out)
    separate_arguments(args UNIX_COMMAND "${command}")
    execute_process(COMMAND ${BINARY} ${args} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "pelorand ${command} --help failed")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The names listed under "Subcommands:" in a help text.
function(subcommands_of text out)
    set(names "")
    string(FIND "${text}" "Subcommands:" at)
    if(at GREATER -1)
        string(SUBSTRING "${text}" ${at} -1 rest)
        string(REPLACE "\n" ";" lines "${rest}")
        foreach(line IN LISTS lines)
            if(line MATCHES "^  ([a-z][a-z-]*)  ")
                list(APPEND names ${CMAKE_MATCH_1})
            endif()
        endforeach()
    endif()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Roff text of one help: backslashes, and dots or quotes that begin a line,
# escaped.  (No "^" in these expressions: REGEX REPLACE anchors it at each
# match it makes, not only at the start.)
function(as_roff text out)
    string(REPLACE "\\" "\\e" text "${text}")
    set(text "\n${text}")
    string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" text "${text}")
    string(SUBSTRING "${text}" 1 -1 text)
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(section "[COMMANDS]\n")
help_of("" top)
subcommands_of("${top}" commands)
set(queue ${commands})
while(queue)
    list(POP_FRONT queue command)
    help_of("${command}" help)
    # The first line repeats the command's description; the usage says it all.
    string(FIND "${help}" "\n" first_end)
    math(EXPR first_end "${first_end} + 1")
    string(SUBSTRING "${help}" ${first_end} -1 help)
    string(REGEX REPLACE "Usage: [^ ]*pelorand" "Usage: pelorand" help "${help}")
    as_roff("${help}" help)
    string(APPEND section ".SS pelorand ${command}\n.nf\n${help}.fi\n")
    subcommands_of("${help}" inner)
    foreach(name IN LISTS inner)
        list(APPEND queue "${command} ${name}")
    endforeach()
endwhile()

file(WRITE ${WORK}/pelorand-commands.h2m "${section}")

# The first line of --version; the libraries' lines would land in the
# description.
execute_process(COMMAND ${BINARY} --version OUTPUT_VARIABLE version)
string(REGEX MATCH "[^\n]*" version "${version}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 "--version-string=${version}"
        "--name=profile editor of a bulletin-board system and its host for callers over telnet, SSH and the web"
        --include=${WORK}/pelorand-commands.h2m --include=${INCLUDE} --output=${OUT} ${BINARY}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man failed")
endif()
