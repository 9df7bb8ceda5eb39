// A translated catalogue (gettext's binary format) reaching the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "messages/SMessages.h"
#include "platform/OleAuto.h"

using messages::Msg;

namespace {

// A gettext catalogue file (.mo) with the given UTF-8 translations.
void WriteCatalogue(const std::filesystem::path& file, const std::map<std::string, std::string>& entries) {
  // The empty msgid carries the header that declares UTF-8; std::map keeps keys in byte order with
  // "" first, the sorted order a .mo table needs.
  std::map<std::string, std::string> all = entries;
  all[""] = "Content-Type: text/plain; charset=UTF-8\n";
  const uint32_t n = static_cast<uint32_t>(all.size());
  std::string ids, strs;
  std::vector<uint32_t> table;
  // Strings start after the 28-byte header and two tables of 8 bytes per entry; with n = 2 that is
  // 28 + 32 = 60.
  const uint32_t data = 28 + n * 16;
  uint32_t at = data;
  // Each length excludes the trailing NUL, but the offset advances past it.
  for (const auto& [id, text] : all) table.insert(table.end(), {uint32_t(id.size()), at}), at += id.size() + 1;
  for (const auto& [id, text] : all) table.insert(table.end(), {uint32_t(text.size()), at}), at += text.size() + 1;
  for (const auto& [id, text] : all) ids += id + '\0', strs += text + '\0';
  // The fields are the magic, revision 0, the count, the offsets of the originals and translations
  // tables, and an empty hash table of size 0 at offset 0.
  const uint32_t header[7] = {0x950412de, 0, n, 28, 28 + n * 8, 0, 0};
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size() * 4));
  out << ids << strs;
}

}  // namespace

// A translation reaches the host as the characters it was written with.
TEST(Catalogue, TranslatedTextReachesTheHostAsTheRightCharacters) {
  const auto dir = std::filesystem::temp_directory_path() / ("quelm-locale-" + std::to_string(::getpid()));
  WriteCatalogue(dir / "de" / "LC_MESSAGES" / "quelm.mo",
                 {{"Ready to start sampling", "Bereit f\u00FCr die Abtastung"}});
  ::setenv("QUELM_LOCALEDIR", dir.c_str(), 1);
  ::setenv("LANGUAGE", "de", 1);
  // The translation has to come through as UTF-8 text, so without a UTF-8 locale the test skips.
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale here";
  const std::string text = messages::LoadStr(Msg::StReady);
  platform::BStr b(text);
  // Comparing the UTF-16 BSTR with the literal makes a byte-per-character conversion of the umlaut
  // fail.
  EXPECT_EQ(platform::OleString(b.Get(), SysStringLen(b.Get())), OLESTR("Bereit f\u00FCr die Abtastung"));
  std::setlocale(LC_ALL, "C");
  std::filesystem::remove_all(dir);
}
