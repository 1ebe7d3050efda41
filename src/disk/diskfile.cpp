/*
 * Turns calls on a handle into device operations: transfers use and advance one byte position,
 * while control calls are unpacked from raw packets and passed to the same device. The file's
 * methods take the mutex first and then look at device_, so a call that comes after Close finds no
 * device and gets an invalid-handle error, and a second Close returns 0.
 */
#include "disk/diskfile.h"

#include <cstring>

#include "fatcore/bpb.h"
#include "platform/dos.h"

namespace {

// A failed query counts as the switch being off, so the write then goes ahead without reading
// back.
bool VerifySwitch() {
  USHORT verify = 0;
  return DosQVerify(&verify) == NO_ERROR && verify != 0;
}

}  // namespace

USHORT DiskFile::Read(void* buffer, USHORT length, USHORT* bytesRead) {
  std::lock_guard lock(mutex_);
  // Cleared before the checks, so that a failing call reports 0 bytes.
  if (bytesRead != nullptr) *bytesRead = 0;
  if (!device_) return ERROR_INVALID_HANDLE;
  if (buffer == nullptr && length != 0) return ERROR_INVALID_PARAMETER;
  ULONG moved = 0;
  const USHORT result =
      device_->Read(position_, std::span<BYTE>(static_cast<BYTE*>(buffer), length), &moved);
  if (result != NO_ERROR) return result;
  position_ += moved;
  if (bytesRead != nullptr) *bytesRead = static_cast<USHORT>(moved);
  return NO_ERROR;
}

USHORT DiskFile::Write(const void* buffer, USHORT length, USHORT* bytesWritten) {
  std::lock_guard lock(mutex_);
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (!device_) return ERROR_INVALID_HANDLE;
  if (buffer == nullptr && length != 0) return ERROR_INVALID_PARAMETER;
  ULONG moved = 0;
  const USHORT result =
      device_->Write(position_, std::span<const BYTE>(static_cast<const BYTE*>(buffer), length),
                     VerifySwitch(), &moved);
  if (result != NO_ERROR) return result;
  position_ += moved;
  if (bytesWritten != nullptr) *bytesWritten = static_cast<USHORT>(moved);
  return NO_ERROR;
}

USHORT DiskFile::Seek(LONG distance, USHORT method, ULONG* newPosition) {
  std::lock_guard lock(mutex_);
  if (!device_) return ERROR_INVALID_HANDLE;
  // Worked out in 64 bits so that a sum outside the ULONG range is seen instead of wrapping:
  // position 512 and distance -1024 give -512, which is refused with the position unchanged.
  long long target = distance;
  if (method == FILE_CURRENT) {
    target += position_;
  } else if (method != FILE_BEGIN) {
    return ERROR_INVALID_FUNCTION;
  }
  if (target < 0 || target > 0xFFFFFFFFLL) return ERROR_INVALID_PARAMETER;
  position_ = static_cast<ULONG>(target);
  device_->NoteSeek(position_);
  if (newPosition != nullptr) *newPosition = position_;
  return NO_ERROR;
}

USHORT DiskFile::DevIOCtl(void* data, void* parameters, USHORT function, USHORT category) {
  std::lock_guard lock(mutex_);
  if (!device_) return ERROR_INVALID_HANDLE;
  if (category != IOCTL_DISK) return ERROR_INVALID_FUNCTION;
  auto* bytes = static_cast<BYTE*>(data);
  const auto* command = static_cast<const BYTE*>(parameters);
  switch (function) {
    case DSK_LOCKDRIVE:
      return device_->Lock();
    case DSK_UNLOCKDRIVE:
      return device_->Unlock();
    case DSK_REDETERMINEMEDIA:
      return device_->RedetermineMedia();
    case DSK_BEGINFORMAT:
      return device_->BeginFormat();
    case DSK_GETDEVICEPARAMS: {
      if (command == nullptr || bytes == nullptr) return ERROR_INVALID_PARAMETER;
      // The device fills a local record, so the caller's buffer stays untouched when the query
      // fails.
      BIOSPARAMETERBLOCK record;
      const USHORT result = device_->GetParams(*command, &record);
      if (result == NO_ERROR) std::memcpy(bytes, record.raw.data(), record.raw.size());
      return result;
    }
    case DSK_SETDEVICEPARAMS: {
      if (command == nullptr) return ERROR_INVALID_PARAMETER;
      BIOSPARAMETERBLOCK record;
      if (bytes != nullptr) std::memcpy(record.raw.data(), bytes, record.raw.size());
      // Only USE_THIS_BPB needs the data; for another command the device gets a record that was
      // not filled from the caller.
      if (bytes == nullptr && *command == USE_THIS_BPB) return ERROR_INVALID_PARAMETER;
      return device_->SetParams(*command, record);
    }
    case DSK_FORMATVERIFY: {
      if (parameters == nullptr) return ERROR_INVALID_PARAMETER;
      TRACKFORMAT packet;
      std::memcpy(&packet, parameters, sizeof packet);
      return device_->FormatTrack(packet);
    }
    case DSK_WRITETRACK:
    case DSK_READTRACK:
    case DSK_VERIFYTRACK: {
      if (parameters == nullptr) return ERROR_INVALID_PARAMETER;
      TRACKLAYOUT packet;
      std::memcpy(&packet, parameters, sizeof packet);
      // No length is passed in, so the caller's buffer must hold as many bytes as the packet's
      // sector count asks for: 9 sectors need 4608.
      const size_t length = size_t{packet.sectors} * kDeviceSectorBytes;
      // A verify may come without data, as may a transfer of no sectors. The span is then empty,
      // which tells a verify to read back without comparing.
      if (bytes == nullptr && (function != DSK_VERIFYTRACK && length != 0)) {
        return ERROR_INVALID_PARAMETER;
      }
      const std::span<BYTE> span(bytes, bytes == nullptr ? 0 : length);
      if (function == DSK_WRITETRACK) return device_->WriteTrack(packet, span);
      if (function == DSK_READTRACK) return device_->ReadTrack(packet, span);
      return device_->VerifyTrack(packet, span);
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

USHORT DiskFile::Close() {
  std::lock_guard lock(mutex_);
  if (!device_) return NO_ERROR;
  const USHORT result = device_->Close();
  // The device is let go even when its Close failed, so that error is returned once and not again.
  device_.reset();
  return result;
}
