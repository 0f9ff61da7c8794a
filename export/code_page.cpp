#include "export/code_page.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <string>

namespace plantscatter {
namespace {

std::wstring wide_from_utf8(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

// One character (one or two UTF-16 units) in the ANSI code page, exactly, without best-fit
// look-alikes; false when the code page lacks it.
bool ansi_character(std::wstring_view character, std::string* out) {
  const UINT code_page = GetACP();
  // UTF-8 as the ANSI code page holds every character, and takes no flags.
  const bool utf8 = code_page == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used_default_out = utf8 ? nullptr : &used_default;
  char bytes[8];
  const int size =
      WideCharToMultiByte(code_page, flags, character.data(), static_cast<int>(character.size()),
                          bytes, sizeof bytes, nullptr, used_default_out);
  if (size <= 0 || used_default) return false;
  // Round trip: a code page without a default character reports nothing, but cannot give the
  // character back.
  wchar_t back[4];
  const int back_size = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, size, back, 4);
  if (back_size != static_cast<int>(character.size()) ||
      std::wstring_view(back, static_cast<size_t>(back_size)) != character) {
    return false;
  }
  out->assign(bytes, static_cast<size_t>(size));
  return true;
}

enum class Fault { kNone, kMissing, kBackslashByte };

// Checks that every character of `wide` has an exact form in the code page, and that no
// character but the separator '\' itself takes the byte 0x5C. On a fault, `*at` is the
// offset of the first character at fault and `*length` its length in units.
Fault check(std::wstring_view wide, size_t* at, size_t* length) {
  for (size_t i = 0; i < wide.size();) {
    const bool pair = IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size();
    const size_t n = pair ? 2 : 1;
    const std::wstring_view character = wide.substr(i, n);
    std::string bytes;
    Fault fault = Fault::kNone;
    if (character[0] < 0x80) {
      // ASCII is the same in every ANSI code page.
    } else if (!ansi_character(character, &bytes)) {
      fault = Fault::kMissing;
    } else if (bytes.find('\\') != std::string::npos) {
      fault = Fault::kBackslashByte;
    }
    if (fault != Fault::kNone) {
      *at = i;
      *length = n;
      return fault;
    }
    i += n;
  }
  return Fault::kNone;
}

std::string code_point_text(std::wstring_view character) {
  uint32_t code = character[0];
  if (character.size() == 2) code = 0x10000 + ((code - 0xD800) << 10) + (character[1] - 0xDC00);
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
  return text;
}

}  // namespace

bool map_path_for_code_page(std::string_view utf8_path, std::string* usable, std::string* error) {
  const std::wstring wide = wide_from_utf8(utf8_path);
  size_t at = 0, length = 0;
  const Fault fault = check(wide, &at, &length);
  if (fault == Fault::kNone) {
    *usable = std::string(utf8_path);
    return true;
  }
  // The short name, where the volume keeps one, is ASCII as a rule.
  const DWORD size = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (size > 0) {
    std::wstring short_path(size, L'\0');
    const DWORD got = GetShortPathNameW(wide.c_str(), short_path.data(), size);
    if (got > 0 && got < size) {
      short_path.resize(got);
      size_t short_at = 0, short_length = 0;
      if (short_path != wide && check(short_path, &short_at, &short_length) == Fault::kNone) {
        *usable = utf8_from_wide(short_path);
        return true;
      }
    }
  }
  const std::wstring_view character = std::wstring_view(wide).substr(at, length);
  const std::string shown =
      "\"" + utf8_from_wide(character) + "\" (" + code_point_text(character) + ")";
  const std::string code_page = std::to_string(GetACP());
  *error = std::string(utf8_path) + ": the map's path holds the character " + shown +
           (fault == Fault::kMissing
                ? ", which the system's code page " + code_page + " cannot hold"
                : ", which the system's code page " + code_page +
                      " writes with a backslash byte that POV-Ray would read as an escape") +
           ", and the map has no short name to use instead: rename the map or its folder";
  return false;
}

std::string ansi_from_utf8(std::string_view utf8) {
  const std::wstring wide = wide_from_utf8(utf8);
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), size,
                      nullptr, nullptr);
  return ansi;
}

}  // namespace plantscatter

#endif  // _WIN32
