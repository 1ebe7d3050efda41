// The operating-system services the program calls, on Linux. Same operations, arguments and
// 16-bit result codes as the program was designed with; our own implementation over POSIX and
// the C++ standard library. Every call passes the suspend gate of its thread first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/os2types.h"

// ---- RAM semaphores ------------------------------------------------------------------------
// A 32-bit cell: 0 clear, non-zero set. All start clear.
struct RamSemaphore {
  std::atomic<std::uint32_t> cell{0};
};
using HSEM = RamSemaphore*;

USHORT DosSemSet(HSEM sem);
USHORT DosSemClear(HSEM sem);
// Returns once the semaphore is clear; ERROR_SEM_TIMEOUT when timeout (ms) passes first.
// SEM_INDEFINITE_WAIT waits for ever, SEM_IMMEDIATE_RETURN only looks.
USHORT DosSemWait(HSEM sem, LONG timeout);
// Sets the semaphore, then waits until another thread clears it.
USHORT DosSemSetWait(HSEM sem, LONG timeout);

// ---- Threads -------------------------------------------------------------------------------
using PFNTHREAD = void (*)();
// The stack argument is accepted for the program's sake and not used: threads get the
// system's stacks.
USHORT DosCreateThread(PFNTHREAD routine, TID* tid, BYTE* stack);
// EXIT_THREAD: ends the calling thread (prefer returning from the routine). EXIT_PROCESS: runs
// the exit list with TC_EXIT and ends the process with result as its exit code.
[[noreturn]] void DosExit(USHORT action, USHORT result);
// Waits until the thread has ended (its routine returned). Not in the program's original
// service set; the start-up and tests need it because detached threads cannot be joined.
// ERROR_TIMEOUT when timeout (ms) passes first; ERROR_INVALID_THREADID for an id that is no
// thread, or the caller's own.
USHORT DosWaitThread(TID tid, LONG timeout);
// Cooperative suspension: the thread is held at its next service call (the gate) until
// resumed or the process ends. ERROR_INVALID_THREADID for an id that is no running thread.
USHORT DosSuspendThread(TID tid);
USHORT DosResumeThread(TID tid);
// The gate itself, for long loops that make no service call.
void DosGate();
USHORT DosSleep(ULONG milliseconds);
// Recorded, not applied: Linux gives unprivileged threads no lower regular class worth having.
USHORT DosSetPrty(USHORT scope, USHORT priorityClass, SHORT delta, USHORT id);
struct PriorityRequest {
  USHORT scope, priorityClass;
  SHORT delta;
  USHORT id;
  int count;  // how many requests were made
};
PriorityRequest DosLastPriorityRequest();
TID DosCurrentThreadId();

// ---- Process: exit list, hard errors, signals ----------------------------------------------
using PFNEXITLIST = void (*)(USHORT terminationCode);
// The routines run once each, the last added first, on the thread that ends the process (also
// by returning from main or calling exit), while every other thread is held at its gate.
// EXLST_EXIT is accepted and does nothing.
USHORT DosExitList(USHORT function, PFNEXITLIST routine);
USHORT DosError(USHORT flag);
// Call first in main(), before any thread exists: blocks SIGINT, SIGTERM and SIGHUP in every
// thread and starts the thread that takes them. On such a signal the interrupt handler (if any)
// is asked first; unless it returns true, the exit list runs with TC_KILLPROCESS and the process
// ends with 128 + the signal number.
void PlatformStart();
using PFNINTERRUPT = bool (*)(int signalNumber);
void PlatformSetInterruptHandler(PFNINTERRUPT handler);
// Runs the exit list once (later calls do nothing); DosExit(EXIT_PROCESS) uses it.
void PlatformRunExitList(USHORT terminationCode);
// Ends the process by the signal itself, as its default action would, once the other threads are
// held and the exit list has run (TC_KILLPROCESS): a program that has cleaned up after a Ctrl-C
// tells its parent so (the shell then stops a loop).
[[noreturn]] void PlatformEndBySignal(int signalNumber);

// ---- Date and time -------------------------------------------------------------------------
#pragma pack(push, 1)
struct DATETIME {
  BYTE hours, minutes, seconds, hundredths;
  BYTE day, month;
  USHORT year;
  SHORT timezone;  // minutes west of UTC
  BYTE weekday;    // 0 = Sunday
};
#pragma pack(pop)
static_assert(sizeof(DATETIME) == 11);
USHORT DosGetDateTime(DATETIME* dateTime);

// ---- Verify switch -------------------------------------------------------------------------
USHORT DosQVerify(USHORT* verify);
USHORT DosSetVerify(USHORT verify);

// ---- Memory --------------------------------------------------------------------------------
// One flat block, owned. Stands in for the segmented allocations of the original.
// Blocks come from calloc: a large one is fresh zero pages from the system, touched only where
// used (a value-initialised new[] wrote every page of a 1.44 MB image before it was read into).
struct FreeBlock {
  void operator()(BYTE* p) const;
};
struct MemoryBlock {
  std::unique_ptr<BYTE[], FreeBlock> data;
  ULONG size = 0;
  explicit operator bool() const { return data != nullptr; }
};
// 0, or ERROR_NOT_ENOUGH_MEMORY. The block is zero-filled.
USHORT DosAllocBlock(ULONG size, MemoryBlock* block);
void DosFreeBlock(MemoryBlock* block);
// Test and demo aid: allocations larger than this many bytes fail (0 = no limit).
void PlatformSetAllocationLimit(ULONG bytes);

// ---- Files ---------------------------------------------------------------------------------
// name: a POSIX path, or "A:"/"B:" with OPEN_FLAGS_DASD for a whole diskette.
// A missing file that may not be created gives ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when
// its directory is missing), an existing one that may not be opened ERROR_FILE_EXISTS, a
// directory ERROR_DIRECTORY, a path through a file or a loop of links ERROR_BAD_PATHNAME, a
// FIFO opened to read does not wait for a writer, a share conflict ERROR_SHARING_VIOLATION, a DASD
// name other than A: or B: (or no diskette layer) ERROR_INVALID_DRIVE. An existing file is
// truncated only once its share lock is held.
USHORT DosOpen(const char* name, HFILE* handle, USHORT* action, ULONG size, USHORT attribute,
               USHORT openFlag, USHORT openMode, ULONG reserved);
// A short count is not an error: bytesRead tells. A failed transfer leaves the position where
// it was.
USHORT DosRead(HFILE handle, void* buffer, USHORT length, USHORT* bytesRead);
USHORT DosWrite(HFILE handle, const void* buffer, USHORT length, USHORT* bytesWritten);
// A position before the start (or past 4 GB) gives ERROR_INVALID_PARAMETER and the position
// stays where it was.
USHORT DosChgFilePtr(HFILE handle, LONG distance, USHORT method, ULONG* newPosition);
// Handles 0, 1 and 2 (the standard streams) are not closed: ERROR_ACCESS_DENIED.
USHORT DosClose(HFILE handle);
// Flushes a file to its storage (fsync); a file's replacement is made durable with it.
// Handle 0xFFFF flushes every open file.
USHORT DosBufReset(HFILE handle);
USHORT DosDevIOCtl(void* data, void* parameters, USHORT function, USHORT category, HFILE handle);
USHORT DosQFSInfo(USHORT drive, USHORT level, void* buffer, USHORT size);
// Writes one BYTE: the number of diskette drives (DEVINFO_FLOPPY), 0 for the other devices.
USHORT DosDevConfig(void* info, USHORT item, USHORT parameter);

// ---- Errors and messages -------------------------------------------------------------------
// errno to an error number, in one place.
USHORT DosErrorFromErrno(int error);
// Fills dataArea with system message msgNumber, %1..%9 replaced from ivTable; the text ends in
// CR LF. fileName is accepted ("OSO001.MSG") and names our own built-in table; any other name
// gives ERROR_FILE_NOT_FOUND. A %n without a value (n > ivCount) is left out together with one
// blank beside it. More than 9 values: ERROR_MR_INV_IVCOUNT. An unknown number gives
// ERROR_MR_MID_NOT_FOUND and a text that names it. A text longer than dataLength is cut to it
// and gives ERROR_BUFFER_OVERFLOW. msgLength counts the bytes delivered; a NUL follows them
// when there is room (not counted). DosInsMessage works the same on the given text, without
// adding CR LF.
USHORT DosGetMessage(const char* const* ivTable, USHORT ivCount, char* dataArea, USHORT dataLength,
                     USHORT msgNumber, const char* fileName, USHORT* msgLength);
USHORT DosInsMessage(const char* const* ivTable, USHORT ivCount, const char* message,
                     USHORT messageLength, char* dataArea, USHORT dataLength, USHORT* msgLength);
USHORT DosErrClass(USHORT code, USHORT* errorClass, USHORT* action, USHORT* locus);
