/*
 * Runs VdiskMain between setting up the standard streams and flushing them; output that cannot be
 * written turns any status into 1.
 */
#include <cstdio>
#include <string>

#include "cli/streams.h"
#include "cli/vdisk.h"
#include "disk/deviceproblems.h"

int main(int argc, char** argv) {
  SetUpStandardStreams();
  SetProblemTeller("trelvan-vdisk");
  const int status = VdiskMain(argc, argv);
  std::string why;
  if (!FlushStandardOutput(&why)) {
    std::fprintf(stderr, "trelvan-vdisk: standard output: %s\n", why.c_str());
    return 1;
  }
  return status;
}
