// An image file operand of "-": standard input for an image that is read, standard output for
// one that is saved, so that the program sits in a pipe (read A: - | xz > a.img.xz). The image
// jobs work on files by name, so both ends go through a file of their own.
#pragma once

#include <string>

inline constexpr char kStandardStream[] = "-";

// The name messages give the operand: "standard input", "standard output", or the path itself.
std::string OperandName(const std::string& path, bool saved);

// The path of a file that holds the whole of standard input, read at the first call; a later
// call gives the same file (a pipe can be read only once). "" with *why when there is none: a
// terminal, a read error, more than any image file holds.
std::string StandardInputImage(std::string* why);

// The file an image operand is read from: path itself, or for "-" the one above ("" if none).
std::string FileToOpen(const std::string& path);

// A new file in a folder of its own under $TMPDIR for an image that goes to standard output once
// it is saved. It is removed when this ends, and by the exit list when the process ends first.
class StandardOutputImage {
 public:
  StandardOutputImage() = default;
  ~StandardOutputImage();
  StandardOutputImage(const StandardOutputImage&) = delete;
  StandardOutputImage& operator=(const StandardOutputImage&) = delete;

  // False with *why when no temporary folder can be made.
  bool Create(std::string* why);
  const std::string& path() const { return path_; }
  // Sends the saved file to standard output; false with *why (the system's reason).
  bool Send(std::string* why);

 private:
  std::string folder_, path_;
};
