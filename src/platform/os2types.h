// Basic types, result codes and flags of the operating-system layer the program is written
// against. Our own definitions: the program keeps its 16-bit result codes and names.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using CHAR = char;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using HFILE = std::uint16_t;
using TID = std::uint16_t;

inline constexpr BOOL FALSE_ = 0;
inline constexpr BOOL TRUE_ = 1;

// Error numbers. The values are the traditional ones, which the message table and the
// program's callers rely on.
enum : USHORT {
  NO_ERROR = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_DATA = 13,
  ERROR_INVALID_DRIVE = 15,
  ERROR_NO_MORE_FILES = 18,
  ERROR_WRITE_PROTECT = 19,
  ERROR_BAD_UNIT = 20,
  ERROR_NOT_READY = 21,
  ERROR_BAD_COMMAND = 22,
  ERROR_CRC = 23,
  ERROR_BAD_LENGTH = 24,
  ERROR_SEEK = 25,
  ERROR_NOT_DOS_DISK = 26,
  ERROR_SECTOR_NOT_FOUND = 27,
  ERROR_WRITE_FAULT = 29,
  ERROR_READ_FAULT = 30,
  ERROR_GEN_FAILURE = 31,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_WRONG_DISK = 34,
  ERROR_HANDLE_EOF = 38,
  ERROR_HANDLE_DISK_FULL = 39,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_FILE_EXISTS = 80,
  ERROR_CANNOT_MAKE = 82,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_DRIVE_LOCKED = 108,
  ERROR_OPEN_FAILED = 110,
  ERROR_BUFFER_OVERFLOW = 111,
  ERROR_DISK_FULL = 112,
  ERROR_INVALID_NAME = 123,
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_INTERRUPT = 95,
  ERROR_SEM_TIMEOUT = 121,
  ERROR_INVALID_THREADID = 309,
  ERROR_MR_MID_NOT_FOUND = 317,
  ERROR_MR_INV_IVCOUNT = 320,
  ERROR_TIMEOUT = 640,
};

// DosOpen open flags (what to do when the file exists / does not exist).
enum : USHORT {
  FILE_EXISTED = 1,
  FILE_CREATED = 2,
  FILE_TRUNCATED = 3,

  OPEN_ACTION_FAIL_IF_EXISTS = 0x0000,
  OPEN_ACTION_OPEN_IF_EXISTS = 0x0001,
  OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002,
  OPEN_ACTION_FAIL_IF_NEW = 0x0000,
  OPEN_ACTION_CREATE_IF_NEW = 0x0010,
};

// DosOpen open modes.
enum : USHORT {
  OPEN_ACCESS_READONLY = 0x0000,
  OPEN_ACCESS_WRITEONLY = 0x0001,
  OPEN_ACCESS_READWRITE = 0x0002,
  OPEN_SHARE_DENYREADWRITE = 0x0010,
  OPEN_SHARE_DENYWRITE = 0x0020,
  OPEN_SHARE_DENYREAD = 0x0030,
  OPEN_SHARE_DENYNONE = 0x0040,
  OPEN_FLAGS_FAIL_ON_ERROR = 0x2000,
  OPEN_FLAGS_WRITE_THROUGH = 0x4000,
  OPEN_FLAGS_DASD = 0x8000,
};

// DosChgFilePtr methods.
enum : USHORT { FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2 };

// DosExit actions; DosExitList functions.
enum : USHORT { EXIT_THREAD = 0, EXIT_PROCESS = 1 };
enum : USHORT { EXLST_ADD = 1, EXLST_REMOVE = 2, EXLST_EXIT = 3 };
// Termination codes handed to an exit-list routine.
enum : USHORT { TC_EXIT = 0, TC_HARDERROR = 1, TC_TRAP = 2, TC_KILLPROCESS = 3 };

// DosSetPrty scopes and classes.
enum : USHORT { PRTYS_PROCESS = 0, PRTYS_PROCESSTREE = 1, PRTYS_THREAD = 2 };
enum : USHORT { PRTYC_NOCHANGE = 0, PRTYC_IDLETIME = 1, PRTYC_REGULAR = 2, PRTYC_TIMECRITICAL = 3 };

inline constexpr LONG SEM_INDEFINITE_WAIT = -1;
inline constexpr LONG SEM_IMMEDIATE_RETURN = 0;

// DosQFSInfo levels.
enum : USHORT { FSIL_ALLOC = 1, FSIL_VOLSER = 2 };

// DosDevConfig items.
enum : USHORT { DEVINFO_PRINTER = 0, DEVINFO_RS232 = 1, DEVINFO_FLOPPY = 2 };
