/*
 * Passes the command line unchanged to TrelvanMain and returns its result as the exit code.
 */
#include "ui/ui.h"

int main(int argc, char** argv) {
  return TrelvanMain(argc, argv);
}
