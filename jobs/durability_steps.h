// The parts of a group's durability step, which a test may leave out one at a time.
#pragma once

// The parts of the durability step that a group of sources to be deleted waits for. The program
// makes every part; the power-cut test's runner leaves one out to prove that its test would see
// what that part is for.
struct TDurabilitySteps {
    bool syncOutputs = true;      // each output's data, before its folder makes its name durable
    bool syncFolders = true;      // each folder concerned once, making the new names durable
    bool removeAfterSync = true;  // a source goes only once its group's step is over
};

// The parts in effect: every one. Chosen at link time, not passed in: this definition stands
// alone in durability_steps.cpp, and a test program that defines the function itself links in its
// own instead, so no switch of the test's reaches the program's code.
TDurabilitySteps DurabilityStepsInEffect();
