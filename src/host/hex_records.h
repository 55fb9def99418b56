// How many records the plug-in will send to the controller when it flashes
// the package's image: its data and extended-address records, up to the
// end-of-file record, which is not sent.
#pragma once

#include <cstddef>
#include <cstdint>

// Counts the records of Intel HEX text the way the plug-in reads it: white
// space and ";" comments between records, digits in either case. False when
// the text is not an image the plug-in would flash (a malformed record, a
// bad checksum, a record type it refuses, no end-of-file record).
bool CountHexRecords(const char* text, size_t length, uint32_t* count);

// The same for the image the plug-in takes: the first "*.hex" that the
// directory search returns in the host's directory. False when there is
// none or it cannot be read or counted.
bool CountPackageImageRecords(uint32_t* count);
