// traceResultRow: one row of a result set written to the trace, its values
// escaped and cut as the trace shows what peers and other users chose.
#pragma once

class ResultInstance;

// Writes row, the position-th of its set (from 1), to the trace; callers
// test the trace class.
void traceResultRow(int position, ResultInstance* row);
