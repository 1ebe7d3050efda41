// The system message texts, in this program's own words, and %1..%9 insertion.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace {

// Turns a message number, or a text the caller supplies, into finished text in the caller's
// buffer. DosGetMessage looks the number up in a constant table and adds CR LF; DosInsMessage
// takes the caller's text as it is. Both pass it through Insert, which fills in the values, and
// Deliver, which copies what fits and reports a cut. Each call builds its text in a local string,
// so calls share no changing state here.
struct MessageEntry {
  USHORT number;
  std::string_view text;
};

// A %n whose value the caller does not give is left out with one blank beside it, so the
// texts that name a drive read well without one. A line ends after a blank: some callers drop
// CR LF, others turn it into a blank, and the text must read well both ways.
constexpr MessageEntry kMessages[] = {
    {ERROR_INVALID_FUNCTION, "This function is not available for the file or device."},
    {ERROR_FILE_NOT_FOUND, "No file of this name was found."},
    {ERROR_PATH_NOT_FOUND, "A directory named in the path does not exist."},
    {ERROR_TOO_MANY_OPEN_FILES, "The program has too many files open."},
    {ERROR_ACCESS_DENIED, "Permission to use this file or directory was refused."},
    {ERROR_INVALID_HANDLE, "The file handle does not belong to an open file."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough free memory for this operation."},
    {ERROR_INVALID_DATA, "The data given is not valid."},
    {ERROR_INVALID_DRIVE, "The drive %1 is not present or cannot be used."},
    {ERROR_NO_MORE_FILES, "No further files match."},
    {ERROR_WRITE_PROTECT,
     "The diskette is write-protected. \r\nRemove the protection or use another diskette."},
    {ERROR_BAD_UNIT, "This device is unknown to the system."},
    {ERROR_NOT_READY, "The drive %1 is not ready. \r\nInsert a diskette and close the drive."},
    {ERROR_BAD_COMMAND, "The device did not understand the command."},
    {ERROR_CRC, "Data on the medium failed its checksum (CRC) and could not be read."},
    {ERROR_BAD_LENGTH, "The length of the request is wrong."},
    {ERROR_SEEK, "The drive could not reach the requested track or position."},
    {ERROR_NOT_DOS_DISK, "The medium holds no usable FAT file system, or it is damaged."},
    {ERROR_SECTOR_NOT_FOUND, "A sector was not found on the medium."},
    {ERROR_WRITE_FAULT, "Writing to the medium failed."},
    {ERROR_READ_FAULT, "Reading from the medium failed."},
    {ERROR_GEN_FAILURE, "The device failed in an unexpected way."},
    {ERROR_SHARING_VIOLATION, "The file or drive is in use by another process."},
    {ERROR_LOCK_VIOLATION, "Part of the file is locked by another process."},
    {ERROR_WRONG_DISK, "The drive %1 holds a different diskette from the one expected."},
    {ERROR_HANDLE_EOF, "The end of the file has been reached."},
    {ERROR_HANDLE_DISK_FULL, "The disk has no room left for this file."},
    {ERROR_NOT_SUPPORTED, "This request is not supported here."},
    {ERROR_FILE_EXISTS, "A file of this name is already there."},
    {ERROR_CANNOT_MAKE, "The file or directory could not be made."},
    {ERROR_INVALID_PARAMETER, "One of the values given is not valid."},
    {ERROR_INTERRUPT, "The operation was interrupted."},
    {ERROR_DRIVE_LOCKED, "Another process has locked the drive."},
    {ERROR_OPEN_FAILED, "The file or device could not be opened."},
    {ERROR_BUFFER_OVERFLOW, "The text does not fit into the space given for it."},
    {ERROR_DISK_FULL, "The disk has no free space left for the data."},
    {ERROR_SEM_TIMEOUT, "Waiting for a semaphore took longer than allowed."},
    {ERROR_INVALID_NAME, "The name contains characters or parts that are not allowed."},
    {ERROR_BAD_PATHNAME,
     "The path cannot be followed: a part of it is no directory, or its links lead round in a "
     "circle."},
    {ERROR_DIRECTORY, "This is a directory; a file is needed here."},
    {ERROR_FILENAME_EXCED_RANGE, "The name or one of its parts is too long."},
    {ERROR_INVALID_THREADID, "No thread has this id."},
    {ERROR_MR_MID_NOT_FOUND, "No text exists for system message %1 in %2."},
    {ERROR_MR_INV_IVCOUNT, "Too many insertion texts were given for a message."},
    {ERROR_TIMEOUT, "The operation took longer than allowed."},
};

// The one file name DosGetMessage accepts, in upper or lower case. Nothing is opened under it; it
// also fills %2 in the text for an unknown number.
constexpr const char* kMessageFile = "OSO001.MSG";
// Insert reads a single digit after the percent sign, so %10 is %1 followed by a 0 and a tenth
// value could never be reached.
constexpr USHORT kMaxInsertions = 9;

// The result points into the constant table and stays valid; null means the number has no text, as
// for NO_ERROR.
const MessageEntry* FindMessage(USHORT number) {
  for (const MessageEntry& entry : kMessages) {
    if (entry.number == number) return &entry;
  }
  return nullptr;
}

// %1..%9 replaced; a missing value drops out with a blank next to it.
std::string Insert(std::string_view text, const char* const* ivTable, USHORT ivCount) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A percent sign without a digit from 1 to 9 behind it is copied as it stands, so %0, %% and a
    // percent sign at the very end survive.
    const bool insertion =
        c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9';
    if (!insertion) {
      out += c;
      continue;
    }
    const int index = text[i + 1] - '1';
    ++i;
    // A null table, a null pointer in the table and an index past ivCount all count as a missing
    // value; the count is tested first, so the table is not read beyond it.
    const char* value = (index < ivCount && ivTable != nullptr) ? ivTable[index] : nullptr;
    if (value != nullptr) {
      // The value is not scanned again: a %2 inside it stays as plain text.
      out += value;
    } else if (!out.empty() && out.back() == ' ') {
      // Without a value, "The drive %1 is not ready." loses the blank before %1 and becomes "The
      // drive is not ready."; with no blank before it, as in "%1 failed", the blank after it is
      // skipped instead.
      out.pop_back();
    } else if (i + 1 < text.size() && text[i + 1] == ' ') {
      ++i;
    }
  }
  return out;
}

// Copies as much as fits; ERROR_BUFFER_OVERFLOW when the text was cut. A NUL follows the text
// when there is room for it; it is not counted.
USHORT Deliver(const std::string& text, char* dataArea, USHORT dataLength, USHORT* msgLength) {
  // The limit is a USHORT, so the narrowing to msgLength below cannot lose anything.
  const std::size_t length = std::min<std::size_t>(text.size(), dataLength);
  if (length > 0) std::memcpy(dataArea, text.data(), length);
  // Text that fills the area exactly gets no NUL and still returns NO_ERROR: five characters in a
  // five-byte area. Callers must go by msgLength there.
  if (length < dataLength) dataArea[length] = '\0';
  if (msgLength != nullptr) *msgLength = static_cast<USHORT>(length);
  return length < text.size() ? ERROR_BUFFER_OVERFLOW : NO_ERROR;
}

}  // namespace

USHORT DosGetMessage(const char* const* ivTable, USHORT ivCount, char* dataArea, USHORT dataLength,
                     USHORT msgNumber, const char* fileName, USHORT* msgLength) {
  DosGate();
  // Cleared before the checks, so a call refused below reports a length of 0.
  if (msgLength != nullptr) *msgLength = 0;
  // A null area is allowed with length 0; nothing is copied then, and any text that is not empty
  // returns ERROR_BUFFER_OVERFLOW.
  if (dataArea == nullptr && dataLength > 0) return ERROR_INVALID_PARAMETER;
  if (ivCount > kMaxInsertions) return ERROR_MR_INV_IVCOUNT;
  if (fileName != nullptr && strcasecmp(fileName, kMessageFile) != 0) {
    return ERROR_FILE_NOT_FOUND;
  }
  const MessageEntry* entry = FindMessage(msgNumber);
  if (entry == nullptr) {
    char number[8];
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(msgNumber));
    const char* values[] = {number, kMessageFile};
    // The lookup is not checked for null, so the table must keep its entry for
    // ERROR_MR_MID_NOT_FOUND. Number 999 gives "No text exists for system message 999 in
    // OSO001.MSG."
    const std::string text = Insert(FindMessage(ERROR_MR_MID_NOT_FOUND)->text, values, 2) + "\r\n";
    Deliver(text, dataArea, dataLength, msgLength);
    // The unknown number decides the result even when its text was cut; msgLength still tells how
    // much was copied.
    return ERROR_MR_MID_NOT_FOUND;
  }
  return Deliver(Insert(entry->text, ivTable, ivCount) + "\r\n", dataArea, dataLength, msgLength);
}

USHORT DosInsMessage(const char* const* ivTable, USHORT ivCount, const char* message,
                     USHORT messageLength, char* dataArea, USHORT dataLength, USHORT* msgLength) {
  DosGate();
  if (msgLength != nullptr) *msgLength = 0;
  if ((message == nullptr && messageLength > 0) || (dataArea == nullptr && dataLength > 0)) {
    return ERROR_INVALID_PARAMETER;
  }
  if (ivCount > kMaxInsertions) return ERROR_MR_INV_IVCOUNT;
  // The length alone bounds the text, so it needs no closing NUL, and a null message of length 0
  // becomes an empty text.
  const std::string_view text(message == nullptr ? "" : message, messageLength);
  return Deliver(Insert(text, ivTable, ivCount), dataArea, dataLength, msgLength);
}
