// The export names the map in the system's ANSI code page on Windows, where POV-Ray, which is
// not Unicode-aware, reads its strings byte by byte in that code page. A map path that the
// code page cannot hold exactly is never written as another name: a character it lacks would
// become '?' or a look-alike letter (another file), and in double-byte code pages such as
// 932 some characters take a second byte 0x5C, a backslash, which POV-Ray reads as an escape
// inside a string.
#ifndef PLANTSCATTER_EXPORT_CODE_PAGE_H_
#define PLANTSCATTER_EXPORT_CODE_PAGE_H_

#ifdef _WIN32

#include <string>
#include <string_view>

namespace plantscatter {

// The path (UTF-8) by which the export names the map: the path itself when the ANSI code page
// holds it exactly, else the file's short (8.3) path where the volume gives it one that the
// code page holds. False otherwise, with a message naming the first character at fault.
bool map_path_for_code_page(std::string_view utf8_path, std::string* usable, std::string* error);

// The text in the ANSI code page; every character of it must be one the code page holds, as
// map_path_for_code_page() makes sure of for the map path (the rest is ASCII).
std::string ansi_from_utf8(std::string_view utf8);

}  // namespace plantscatter

#endif  // _WIN32

#endif  // PLANTSCATTER_EXPORT_CODE_PAGE_H_
