/*
 * Gives tests a scratch folder, whole files as bytes and the place of the image corpus; a folder
 * that could not be made or found is an empty path.
 */
#include "support/tools.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/trelvan-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable copy with its own
  // terminating null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  path_ = mkdtemp(name.data()) ? name.data() : "";
}

TempDir::~TempDir() {
  // With an error_code remove_all reports failures there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

std::string CorpusDir() {
  std::string dir = std::string(TRELVAN_SOURCE_DIR) + "/../shared/corpus";
  return std::filesystem::is_directory(dir) ? dir : "";
}
