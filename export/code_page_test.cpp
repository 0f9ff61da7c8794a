// How the export names a map on Windows, in the system's ANSI code page: exactly, by the
// file's short name, or not at all. The cases are for code pages 1252 (western Europe) and
// 932 (Japanese); ./run runs these tests under wine in both.
#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "export/code_page.h"
#include "export/export_writer.h"
#include "plants/utf8_path.h"
#include "png/png_fixtures.h"
#include "scatter/random.h"

namespace plantscatter {
namespace {

class TextSink : public ExportSink {
 public:
  bool write(std::string_view bytes, std::string*) override {
    text.append(bytes);
    return true;
  }
  std::string text;
};

// The export of one plant on a map of that path; empty, with the message, when refused.
std::string export_of(std::string_view map_path, std::string* error) {
  const PlantRecord plant{0, 0, 1};
  ExportInput input;
  input.map_path = map_path;
  input.width = 4;
  input.height = 4;
  input.plants = std::span<const PlantRecord>(&plant, 1);
  Random rng(1);
  TextSink sink;
  if (!write_export(input, rng, sink, error)) return {};
  return sink.text;
}

// The string that names the map in the export's declaration.
std::string declared_map(const std::string& text) {
  const std::string key = "#declare plant_map = \"";
  const size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const size_t end = text.find('"', at + key.size());
  return text.substr(at + key.size(), end - at - key.size());
}

void skip_other_code_pages() {
  const UINT code_page = GetACP();
  if (code_page != 1252 && code_page != 932) {
    GTEST_SKIP() << "the system's code page is " << code_page << "; the cases are for 1252 and 932";
  }
}

TEST(ExportCodePage, NamesTheMapExactlyOrRefusesNamingTheCharacter) {
  skip_other_code_pages();
  struct Case {
    UINT code_page;
    const char* path;      // of no file, so no short name stands in
    const char* declared;  // the bytes the export names it by, or null: refused
    const char* refusal;   // what the refusal says
  };
  const Case cases[] = {
      {1252, "C:\\maps\\w\xc3\xa4ld.png", "C:/maps/w\xe4ld.png", nullptr},
      {1252, "C:\\maps\\\xe2\x82\xac.png", "C:/maps/\x80.png", nullptr},
      // "ł" would become "l" by best fit: another file.
      {1252,
       "C:\\maps\\wa\xc5\x82"
       "d.png",
       nullptr,
       "the character \"\xc5\x82\" (U+0142), which the system's code page 1252 cannot hold"},
      {1252, "C:\\maps\\\xe8\xa1\xa8.png", nullptr, "(U+8868), which the system's code page 1252"},
      {932, "C:\\maps\\\xe3\x81\x82.png", "C:/maps/\x82\xa0.png", nullptr},
      // "ソ" is 0x83 0x5C in code page 932: a backslash inside a POV-Ray string.
      {932, "C:\\maps\\\xe3\x82\xbd/\xe8\xa1\xa8.png", nullptr,
       "the character \"\xe3\x82\xbd\" (U+30BD), which the system's code page 932 writes with a "
       "backslash byte"},
      {932,
       "C:\\maps\\wa\xc5\x82"
       "d.png",
       nullptr,
       "(U+0142), which the system's code page 932 "
       "cannot hold"},
  };
  for (const Case& c : cases) {
    if (c.code_page != GetACP()) continue;
    std::string error;
    const std::string text = export_of(c.path, &error);
    std::string check_error;
    const bool local = check_local_map_path(c.path, &check_error);
    if (c.declared != nullptr) {
      EXPECT_EQ(declared_map(text), c.declared) << c.path << ": " << error;
      EXPECT_TRUE(local) << c.path << ": " << check_error;
    } else {
      EXPECT_TRUE(text.empty()) << c.path;
      EXPECT_NE(error.find(c.refusal), std::string::npos) << c.path << ": " << error;
      EXPECT_EQ(error.find(std::string(c.path) + ": "), 0u) << error;
      EXPECT_EQ(check_error, error) << c.path;
    }
  }
}

// A map whose name the code page cannot hold is named by its short name when it has one:
// another name of the same file, which the code page holds.
TEST(ExportCodePage, NamesAMapTheCodePageCannotHoldByItsShortName) {
  skip_other_code_pages();
  fixtures::ScratchFolder folder;
  const std::string name = GetACP() == 1252 ? "wa\xc5\x82"
                                              "d long name.png"
                                            : "\xe3\x82\xbd.png";
  const std::filesystem::path map = folder.write(name, std::vector<uint8_t>{1});
  const std::string path = utf8_from_path(map);
  std::string usable, error;
  const DWORD size = GetShortPathNameW(map.c_str(), nullptr, 0);
  std::wstring short_path(size, L'\0');
  const bool has_short_name = size > 0 &&
                              GetShortPathNameW(map.c_str(), short_path.data(), size) > 0 &&
                              short_path.c_str() != map.wstring();
  ASSERT_TRUE(has_short_name) << "the test's folder gives no short names";
  ASSERT_TRUE(map_path_for_code_page(path, &usable, &error)) << error;
  EXPECT_NE(usable, path);
  EXPECT_TRUE(std::filesystem::equivalent(path_from_utf8(usable), map)) << usable;
  std::string text_error;
  const std::string text = export_of(path, &text_error);
  std::string expected = usable;
  for (char& c : expected) {
    if (c == '\\') c = '/';
  }
  EXPECT_EQ(declared_map(text), ansi_from_utf8(expected)) << text_error;
}

}  // namespace
}  // namespace plantscatter

#endif  // _WIN32
