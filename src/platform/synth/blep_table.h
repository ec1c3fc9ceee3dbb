// The band-limited step of the synthesiser's edges, tabulated at build time (tools/blep_table), so that
// nothing is computed for it when a program starts.
#pragma once

namespace platform {

// The step spans BLEP_LENGTH output samples, tabulated at BLEP_PHASES points per sample.
inline constexpr int BLEP_LENGTH = 64;
inline constexpr int BLEP_PHASES = 256;

// Residual of the minimum-phase band-limited step minus the ideal step, as rows of BLEP_LENGTH taps:
// row p holds the residual at p / BLEP_PHASES + j samples after the edge. Row BLEP_PHASES is row 0
// moved one sample on, so interpolating between rows p and p + 1 never leaves the table.
inline constexpr int BLEP_ROW_COUNT = BLEP_PHASES + 1;
// For p below BLEP_PHASES, row p followed by row p + 1 less row p (as floats subtract): what
// interpolating between them takes, in one stretch.
extern const float BLEP_PAIRS[BLEP_PHASES * 2 * BLEP_LENGTH];

}  // namespace platform
