// computeTracesQuiet: whether computing rates, deltas and derived values
// over a class's rows traces nothing but errors. While any of the units it
// goes through traces more, a collection computes them once all its rows
// are in, so that their lines do not come between those of building rows.
#pragma once

bool computeTracesQuiet();
