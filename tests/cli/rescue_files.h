// Reading what a rescue leaves behind: its map, sector by sector.
#pragma once

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

inline std::string Text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// "pos size status" lines of a map, sector by sector: logical sector -> status character.
inline std::map<unsigned long, char> MapSectors(const std::string& map) {
  std::map<unsigned long, char> sectors;
  std::istringstream in(map);
  std::string line;
  bool statusLine = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (statusLine) {
      statusLine = false;
      continue;
    }
    unsigned long pos = 0, size = 0;
    char status = 0;
    if (std::sscanf(line.c_str(), "%lx %lx %c", &pos, &size, &status) != 3) continue;
    for (unsigned long s = pos / 512; s < (pos + size) / 512; ++s) sectors[s] = status;
  }
  return sectors;
}

// The pass of the map's status line ("current_pos current_status current_pass"); 0 without.
inline int MapPass(const std::string& map) {
  std::istringstream in(map);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    unsigned long pos = 0;
    char status = 0;
    int pass = 0;
    return std::sscanf(line.c_str(), "%lx %c %d", &pos, &status, &pass) == 3 ? pass : 0;
  }
  return 0;
}
