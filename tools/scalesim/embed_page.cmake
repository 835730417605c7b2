# Writes OUTPUT, a C++ file holding INPUT's bytes as kStatusPageHtml, so that
# the page travels inside the program (cmake -DINPUT=... -DOUTPUT=... -P).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from http_page.html by embed_page.cmake; do not edit.\n"
     "#include \"http_page_html.h\"\n\n"
     "namespace veldra::sim {\n\n"
     "const char kStatusPageHtml[] = {\n    ${bytes}'\\0'};\n"
     "const std::size_t kStatusPageHtmlSize = ${size};\n\n"
     "}  // namespace veldra::sim\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
