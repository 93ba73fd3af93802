// The three format parsers. Each reads the whole source through bounded
// cursors, fills the report and records every inconsistency it finds in the
// structure; the verdict of the format's reader (Timeline_read) is added to
// them by Inspect_*.
#ifndef ZENTAP_INSPECT_FORMATS_H
#define ZENTAP_INSPECT_FORMATS_H

#include "cursor.h"
#include "report.h"

namespace zentap {
namespace inspect {

void Asf_inspect(ByteSource& source, Report& report);
void Avi_inspect(ByteSource& source, Report& report);
void Qrf_inspect(ByteSource& source, Report& report);

// Signatures at the start of a file.
bool Asf_recognise(const uint8_t* head, size_t length);
bool Avi_recognise(const uint8_t* head, size_t length);
bool Qrf_recognise(const uint8_t* head, size_t length);

}  // namespace inspect
}  // namespace zentap

#endif
