# Writes files into OUT as byte arrays, so that the program carries them:
# the display files that init installs, the web page's scripts and styles.
#
#   -DDIR=D                    every file of D, under its own name, or
#   -DFILES=NAME=PATH|NAME=PATH  the files given, each under the name given
#   -DINCLUDE=header -DTYPE=struct -DFUNCTION=name -DOUT=file.cpp
#
# TYPE is a struct of {const char* name; const unsigned char* data; size_t
# size;}, FUNCTION(size_t* count) hands back the table.  Each array ends in
# a NUL that the size leaves out, so that a text can be read as a C string.
set(entries "")
if(DEFINED DIR)
    file(GLOB paths ${DIR}/*)
    list(SORT paths)
    foreach(path ${paths})
        get_filename_component(name ${path} NAME)
        list(APPEND entries "${name}=${path}")
    endforeach()
else()
    string(REPLACE "|" ";" entries "${FILES}")
endif()
set(body "#include \"${INCLUDE}\"\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(entry ${entries})
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} name)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 path)
    file(READ ${path} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char file${index}[] = {${bytes} 0};\n")
    string(APPEND table "    {\"${name}\", file${index}, sizeof file${index} - 1},\n")
    math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "const ${TYPE} table[] = {\n${table}    {nullptr, nullptr, 0},\n};\n}  // namespace\n\n")
string(APPEND body "const ${TYPE}* ${FUNCTION}(size_t* count) {\n    *count = ${index};\n    return table;\n}\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
