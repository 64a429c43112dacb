// The durability step's parts in the program: all of them. Alone in its file, so that a test
// program can link its own definition in its place.
#include "jobs/durability_steps.h"

TDurabilitySteps DurabilityStepsInEffect() { return {}; }
