# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name> -P embed_text.cmake
# Writes a C++ source whose function returns the file's bytes: plain files of
# the tree (scripts, style sheets) built into a library without quoting rules.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(LENGTH "${hex}" hex_length)
math(EXPR length "${hex_length} / 2")
file(WRITE "${OUTPUT}.tmp"
  "// Made from ${INPUT} at build time.\n#include <string_view>\nnamespace ${NAMESPACE} {\n"
  "namespace {\nconstexpr char kBytes_${FUNCTION}[] = {${bytes} '\\0'};\n}\n"
  "std::string_view ${FUNCTION}() { return {kBytes_${FUNCTION}, ${length}}; }\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
