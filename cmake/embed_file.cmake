# Run at build time (cmake -P): writes a C++ source holding the bytes of INPUT as the
# array kel::NAME with its size kel::NAME_size, so a program carries the file itself.
# In: INPUT, OUTPUT, NAME.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
  "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(file_name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp "// ${file_name}, carried by the program; generated at build time.
#include <cstddef>
#include <cstdint>

namespace kel {
extern const uint8_t ${NAME}[];
extern const size_t ${NAME}_size;
const uint8_t ${NAME}[] = {
${bytes}};
const size_t ${NAME}_size = ${size};
}  // namespace kel
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
