# Turns a text file into a list of C++ string literals, one per line, each a raw string followed by
# "\n", for an array initialiser:
#     cmake -DINPUT=<text file> -DOUTPUT=<generated file> -P EmbedLines.cmake
# Raw strings keep the text byte for byte (quotes, backslashes, semicolons), so the embedded source
# stays readable and editable as itself. Carriage returns of a Windows checkout are dropped.
set(delimiter "pelro_line")
file(READ "${INPUT}" text)
string(REPLACE "\r" "" text "${text}")
if(text MATCHES "\\)${delimiter}\"")
    message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
if(NOT text MATCHES "\n$")
    string(APPEND text "\n")
endif()

# Split without CMake lists, which would break the lines at every semicolon.
get_filename_component(source_name "${INPUT}" NAME)
set(literals "// Generated from ${source_name}; edit that file instead.\n")
string(LENGTH "${text}" remaining)
while(remaining GREATER 0)
    string(FIND "${text}" "\n" end)
    string(SUBSTRING "${text}" 0 ${end} line)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${text}" ${next} -1 text)
    string(APPEND literals "R\"${delimiter}(${line})${delimiter}\" \"\\n\",\n")
    string(LENGTH "${text}" remaining)
endwhile()

# Rewrite only on change, so that an unchanged text does not rebuild its consumers.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
    if(previous STREQUAL literals)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${literals}")
