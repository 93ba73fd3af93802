// The one line a recorder prints on standard error when its stop could not
// complete the output (a write or seek failed during the recording or at
// stop): the file then keeps its provisional header and reads as an
// interrupted recording, which `zentap repair` completes. Zentap_stop
// returns nothing, so without the line the failure would go unnoticed.
#ifndef ZENTAP_API_STOP_REPORT_H
#define ZENTAP_API_STOP_REPORT_H

#include <cstdint>

// Prints
//   zentap: NAME: not completed at stop (RESULT); the file keeps its provisional header, "zentap repair" completes it
// with NAME the file's name (control characters and backslashes as \xHH),
// or "caller's sink" when `fileName` is null, and RESULT the result
// code's name (Zentap_resultName), or its number for a sink's own code.
void StopReport_notCompleted(const char* fileName, int32_t error);

#endif
