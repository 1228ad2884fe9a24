#pragma once
// Places an image in the simulated memory.
#include "loader/image.h"

namespace sim {

class Bus;

// Checks that every segment fits the bus's RAM regions, then writes the segments and their
// zero fill through the bus's debug path. Throws LoadError, with memory untouched, when a
// segment does not fit.
void LoadImage(const Image& image, Bus& bus);

}  // namespace sim
