// The parts of a group's durability step, which a test may leave out one at a time.
#pragma once

// The parts of the durability step that a group of sources to be deleted waits for. The product
// makes every part; a test leaves one out to prove that its power-cut test would see what that
// part is for.
struct TDurabilitySteps {
    bool syncOutputs = true;      // each output's data, before its folder makes its name durable
    bool syncFolders = true;      // each folder concerned once, making the new names durable
    bool removeAfterSync = true;  // a source goes only once its group's step is over
};
