/*
 * Tells one diskette from another by key and value pairs taken from the sectors that were read.
 * IdentityOf builds the pairs, FormatIdentity writes them as comment lines of a map, and
 * ParseIdentity reads them back in a later run. IdentityDifferences then compares the recorded
 * pairs with those of the diskette in the drive, and SampleDifferences goes on to compare the
 * sectors' bytes. Pairs are matched by the text of their key, so a changed key no longer matches
 * in maps already saved.
 */
#include "cli/rescueidentity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/sha256.h"
#include "cli/terminal.h"
#include "fatcore/media.h"

namespace {

constexpr size_t kSectorBytes = 512;
constexpr char kPrefix[] = "# Diskette ";

// An empty range, or one that runs past the flags, counts as not read, so no field is made from
// it.
bool AllRead(const std::vector<bool>& read, size_t first, size_t count) {
  if (count == 0 || first + count > read.size()) return false;
  return std::all_of(read.begin() + long(first), read.begin() + long(first + count),
                     [](bool r) { return r; });
}

void AddSerialAndLabel(std::span<const BYTE> boot, BYTE signature, DisketteIdentity* identity) {
  // Signature 0x28 vouches for a serial alone, 0x29 for a serial and a label; with another value
  // these bytes may be boot code.
  if (signature != 0x28 && signature != 0x29) return;
  // Little-endian: 4D 3C 2B 1A at 39 to 42 gives 1A2B-3C4D. The top byte is made unsigned before
  // its shift, since 0x80 or more would reach the sign bit of an int.
  const unsigned long serial = boot[39] | boot[40] << 8 | boot[41] << 16 | ULONG{boot[42]} << 24;
  char text[16];
  std::snprintf(text, sizeof text, "%04lX-%04lX", serial >> 16, serial & 0xFFFF);
  identity->emplace_back("serial", text);
  if (signature != 0x29) return;
  std::string label(reinterpret_cast<const char*>(boot.data() + 43), 11);
  while (!label.empty() && label.back() == ' ') label.pop_back();
  // One line whatever the label holds.
  identity->emplace_back("label", TerminalText(label));
}

void AddBootFields(std::span<const BYTE> boot, DisketteIdentity* identity) {
  const BYTE signature = boot[38];
  AddSerialAndLabel(boot, signature, identity);
  identity->emplace_back("boot sector SHA-256", Sha256Hex(boot));
}

}  // namespace

DisketteIdentity IdentityOf(std::span<const BYTE> systemArea, const std::vector<bool>& read,
                            const BIOSPARAMETERBLOCK& layout) {
  DisketteIdentity identity;
  identity.emplace_back("medium", MediumNameOfKilobytes(layout.sizeKb()));
  if (AllRead(read, 0, 1) && systemArea.size() >= kSectorBytes)
    AddBootFields(systemArea.first(kSectorBytes), &identity);
  // Only the first FAT counts, and only when all its sectors were read. With 1 reserved sector and
  // 9 per FAT that is sectors 1 to 9, which needs 5120 bytes of system area.
  const size_t fat = layout.reservedSectors(), perFat = layout.sectorsPerFat();
  if (AllRead(read, fat, perFat) && systemArea.size() >= (fat + perFat) * kSectorBytes)
    identity.emplace_back("first FAT SHA-256",
                          Sha256Hex(systemArea.subspan(fat * kSectorBytes, perFat * kSectorBytes)));
  return identity;
}

DisketteIdentity IdentityOfRescue(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                                  std::span<const RescueState> states) {
  std::vector<bool> read(states.size());
  // Missing and Untried sectors both count as not read, which keeps filler bytes out of the
  // hashes.
  for (size_t s = 0; s < states.size(); ++s) read[s] = states[s] == RescueState::Read;
  return IdentityOf(image, read, layout);
}

std::string FormatIdentity(const DisketteIdentity& identity) {
  std::string text;
  for (const auto& [key, value] : identity) text += kPrefix + key + ": " + value + "\n";
  return text;
}

DisketteIdentity ParseIdentity(const std::string& mapText) {
  DisketteIdentity identity;
  size_t at = 0;
  while (at < mapText.size()) {
    size_t end = mapText.find('\n', at);
    if (end == std::string::npos) end = mapText.size();
    const std::string line = mapText.substr(at, end - at);
    // For a last line without a newline this goes one past the size, which ends the loop.
    at = end + 1;
    if (line.rfind(kPrefix, 0) != 0) continue;
    // The first ": " ends the key, so a label such as "A: B" comes back whole, but a key must not
    // contain ": " itself. The prefix has none, so colon is not before keyAt.
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const size_t keyAt = std::strlen(kPrefix);
    identity.emplace_back(line.substr(keyAt, colon - keyAt), line.substr(colon + 2));
  }
  return identity;
}

std::string IdentityDifferences(const DisketteIdentity& recorded, const DisketteIdentity& now) {
  std::string differences;
  for (const auto& [key, value] : recorded) {
    const std::string& name = key;  // clang 14 takes no structured binding into a lambda
    const auto found = std::find_if(now.begin(), now.end(),
                                    [&name](const auto& field) { return field.first == name; });
    // A key missing on the diskette now is no difference. An empty record, as in a rescue without
    // an earlier map, therefore agrees with every diskette.
    if (found == now.end() || found->second == value) continue;
    if (!differences.empty()) differences += "; ";
    differences += key + " " + value + ", here " + found->second;
  }
  return differences;
}

std::string SampleDifferences(std::span<const BYTE> image, std::span<const RescueState> states,
                              const DisketteSample& now, ULONG systemSectors) {
  for (size_t s = 0; s < now.read.size() && s < states.size(); ++s) {
    // Only sectors read both then and now are compared. now.bytes must hold 512 bytes for each
    // sector up to the last one flagged as read.
    if (!now.read[s] || states[s] != RescueState::Read) continue;
    if ((s + 1) * kSectorBytes > image.size()) break;
    if (!std::equal(now.bytes.begin() + long(s * kSectorBytes),
                    now.bytes.begin() + long((s + 1) * kSectorBytes),
                    image.begin() + long(s * kSectorBytes)))
      return "sector " + std::to_string(s) + (s < systemSectors ? " of the system area" : "") +
             " differs";
  }
  return "";
}
