// The plan's drive events as a device meets them: the diskette changed or the drive gone after
// so many transfers.
#include <filesystem>

#include "disk/deviceproblems.h"
#include "disk/virtualdevice.h"
#include "platform/dos.h"

USHORT VirtualDevice::Refusal() const {
  if (drive_->gone_) return ERROR_NOT_READY;
  return generation_ == drive_->generation_ ? USHORT{NO_ERROR} : USHORT{ERROR_WRONG_DISK};
}

USHORT VirtualDevice::CountTransfer() {
  if (const USHORT refused = Refusal()) return refused;
  const ULONG done = drive_->transfers_++;
  for (const DriveEvent& event : plan_.events) {
    if (done < event.after || !drive_->FireOnce(event)) continue;
    if (event.kind == DriveEvent::Kind::kGone) {
      drive_->gone_ = true;
    } else {
      ChangeDiskette(event.file);
      ++drive_->generation_;
    }
    return Refusal();
  }
  return NO_ERROR;
}

void VirtualDevice::ChangeDiskette(const std::string& file) {
  if (file.empty()) return;  // the same diskette taken out and put back
  namespace fs = std::filesystem;
  const fs::path image(drive_->image());
  const fs::path source =
      fs::path(file).is_absolute() ? fs::path(file) : image.parent_path() / file;
  // In place, so that every open of the image sees the new diskette.
  std::error_code error;
  fs::copy_file(source, image, fs::copy_options::overwrite_existing, error);
  if (error) {
    TellDeviceProblem(source.string() + ": " + error.message());
  }
}
