// How the verdicts name things: one rule for the article and for a count's plural.
#pragma once

#include <string>

// By the sound of the first word: a word spelt out letter by letter (capitals, or no vowel:
// "CFI", "xz") goes by its first letter's name, any other by its first letter. "an ImageDisk
// file", "an xz file", "a CFI file", "a Teledisk file".
inline std::string Article(const std::string& word) {
  const std::string first = word.substr(0, word.find(' '));
  const auto has = [&first](const char* letters) {
    return first.find_first_not_of(letters) == std::string::npos;
  };
  const bool spelt = has("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") ||
                     first.find_first_of("aeiouAEIOU") == std::string::npos;
  const std::string anLetters = spelt ? "AEFHILMNORSXaefhilmnorsx" : "AEIOUaeiou";
  const bool an = !first.empty() && anLetters.find(first[0]) != std::string::npos;
  return (an ? "an " : "a ") + word;
}

// "1 head", "2 heads".
inline std::string Counted(unsigned long count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
