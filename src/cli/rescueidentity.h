// Which diskette a rescue map belongs to, in comment lines that ddrescue passes over:
//   # Diskette medium: 1.44M
//   # Diskette serial: 1A2B-3C4D
//   # Diskette label: BOX
//   # Diskette boot sector SHA-256: ...
//   # Diskette first FAT SHA-256: ...
// Each from the sectors as read; a part not read (or a boot sector without serial and label)
// is left out, and only parts both sides have are compared.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"  // before the rescue record, whose name its enum takes
#include "engine/jobs/rescue.h"

using DisketteIdentity = std::vector<std::pair<std::string, std::string>>;

// From the system area (the bytes of its sectors from 0 and which of them were read) of a
// medium of that layout.
DisketteIdentity IdentityOf(std::span<const BYTE> systemArea, const std::vector<bool>& read,
                            const BIOSPARAMETERBLOCK& layout);
// What the record holds: the image's sectors that are Read.
DisketteIdentity IdentityOfRescue(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                                  std::span<const RescueState> states);

std::string FormatIdentity(const DisketteIdentity& identity);
// The identity lines of a map's text; empty for a map without them (one of ddrescue's).
DisketteIdentity ParseIdentity(const std::string& mapText);

// "" when they agree, else what differs ("serial 1A2B-3C4D, here 5E6F-7A8B; ...").
std::string IdentityDifferences(const DisketteIdentity& recorded, const DisketteIdentity& now);
// The first sector read now that the image holds other bytes for ("sector 3 of the system
// area differs", "sector 40 differs"); "" when none.
std::string SampleDifferences(std::span<const BYTE> image, std::span<const RescueState> states,
                              const DisketteSample& now, ULONG systemSectors);
