// The map of a rescue in the mapfile format of GNU ddrescue, so that a rescue can be continued
// later and looked at or carried on with the tools users already have: comment lines ('#'),
// then "current_pos current_status current_pass", then one line per block of equal state,
// "pos size status" with positions and sizes in bytes. Sectors read are '+' (finished), sectors
// that failed '-' (bad sector), sectors never tried '?' (non-tried).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/jobs/rescue.h"

// The map text. comment goes first, each of its lines already starting with '#'. status is the
// current status character: '+' a rescue that ran through, '?' one stopped in its first pass,
// '-' one stopped later.
std::string FormatRescueMap(std::span<const RescueState> states, USHORT pass, char status,
                            const std::string& comment);

// The sector states of a medium of sizeBytes from a map. A sector is Read only where all its
// bytes are finished; any failed part ('-', '*', '/') makes it Missing; the rest, and what the
// map does not cover, is Untried. False with the line and what is wrong in *error.
bool ParseRescueMap(std::string_view text, ULONG sizeBytes, std::vector<RescueState>* states,
                    USHORT* pass, std::string* error);
