/*
 * Turns a folder's catalog into records ready to show, one JSON object a line. A whole number
 * under "number" is all a line must have; the text fields fall back to empty. A catalog that
 * cannot be opened gives an empty list.
 */
#include "ui/boxcatalog.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace {

std::string TextOf(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<BoxDiskette> ReadBoxCatalog(const std::string& dir) {
  std::vector<BoxDiskette> diskettes;
  std::ifstream in(dir + "/catalog.jsonl");
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a broken line parses to a discarded value, which is no object and so
    // fails the next test.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("number") || !j["number"].is_number_integer()) continue;
    BoxDiskette d;
    d.number = j["number"].get<int>();
    d.image = TextOf(j, "image");
    d.label = TextOf(j, "label");
    // A missing or non-boolean "complete" counts as complete; only an explicit false does not.
    const bool complete =
        !j.contains("complete") || !j["complete"].is_boolean() || j["complete"].get<bool>();
    const std::string duplicate = TextOf(j, "duplicate_of");
    d.state = complete ? "complete" : "incomplete";
    if (!duplicate.empty()) d.state += ", same as " + duplicate;
    if (const auto it = j.find("damaged_files"); it != j.end() && it->is_array())
      for (const auto& f : *it)
        if (f.is_string()) d.damagedFiles.push_back(f.get<std::string>());
    diskettes.push_back(std::move(d));
  }
  return diskettes;
}
