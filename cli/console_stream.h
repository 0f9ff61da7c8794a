// The command line's standard output and error on Windows. They are binary, so that lines
// end in "\n" as everywhere else (the C runtime's text mode would make them "\r\n"), and
// where one is a console its UTF-8 text is shown as the characters it holds, whatever the
// console's code page, instead of as the bytes of another code page.
#ifndef PLANTSCATTER_CLI_CONSOLE_STREAM_H_
#define PLANTSCATTER_CLI_CONSOLE_STREAM_H_

#ifdef _WIN32

#include <cstdio>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace plantscatter {

// Sets `file` (stdout or stderr) to binary mode and returns the stream to write it through:
// one that shows UTF-8 on a console, or the standard C++ stream itself when the file is
// redirected (then the bytes go out as UTF-8).
std::ostream& standard_stream(std::FILE* file, std::ostream& standard);

}  // namespace plantscatter

#endif  // _WIN32

#endif  // PLANTSCATTER_CLI_CONSOLE_STREAM_H_
