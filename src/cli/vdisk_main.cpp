/*
 * Runs VdiskMain as a program, its result the exit code.
 */
#include "cli/vdisk.h"

int main(int argc, char** argv) {
  return VdiskMain(argc, argv);
}
