/*
 * Wraps the inline formatters in std::string by writing into a stack buffer and copying up to the
 * returned end.
 */
#include "export/number_format.h"

namespace plantscatter {

std::string int_text(int64_t value) {
  // Twenty is format_int's stated maximum, reached by "-9223372036854775808".
  char buffer[20];
  return std::string(buffer, format_int(buffer, value));
}

std::string fixed_text(float value, int decimals) {
  // Sized to format_fixed's stated limit of 32 characters.
  char buffer[32];
  return std::string(buffer, format_fixed(buffer, value, decimals));
}

}  // namespace plantscatter
