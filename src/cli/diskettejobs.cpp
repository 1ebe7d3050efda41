// Where the command-line program meets the diskette jobs of the engine.
#include "cli/session.h"
#include "engine/jobs/jobs.h"
#include "engine/jobs/rescue.h"

DisketteJobs LinkedDisketteJobs() {
  return {ReadDisketteJob, WriteDisketteJob, CompareDisketteJob, RescueDisketteJob};
}
