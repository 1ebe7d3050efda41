// Memory blocks: one flat, zero-filled allocation each.
#include <cstdlib>
#include <new>

#include "platform/dos.h"

namespace {
// Hands out zero-filled blocks through DosAllocBlock and empties them through DosFreeBlock; a
// nonzero limit refuses a single request larger than itself, and zero means no limit.
std::atomic<ULONG> allocationLimit{0};
}

USHORT DosAllocBlock(ULONG size, MemoryBlock* block) {
  DosGate();
  if (block == nullptr) return ERROR_INVALID_PARAMETER;
  *block = MemoryBlock{};
  const ULONG limit = allocationLimit.load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) return ERROR_NOT_ENOUGH_MEMORY;
  // A size of zero still asks for one byte, so a null result can only mean failure.
  block->data.reset(static_cast<BYTE*>(std::calloc(size == 0 ? 1 : size, 1)));
  if (!block->data) return ERROR_NOT_ENOUGH_MEMORY;
  block->size = size;
  return NO_ERROR;
}

void FreeBlock::operator()(BYTE* p) const {
  std::free(p);
}

void DosFreeBlock(MemoryBlock* block) {
  DosGate();
  if (block != nullptr) *block = MemoryBlock{};
}

void PlatformSetAllocationLimit(ULONG bytes) {
  allocationLimit.store(bytes, std::memory_order_relaxed);
}
