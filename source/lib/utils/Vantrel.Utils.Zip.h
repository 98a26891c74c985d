#pragma once
// Removing entries from a zip archive in place: the zip class only appends.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rtl/zip.h"

namespace vantrel {

// Removes the first entry named AFileName (ASCII case ignored) from AZip, which must be open in a
// writing mode (else EZipException "archive not open for writing"). The entry's local header and
// data are cut out of the stream and the later entries' bytes move down over them; their offsets
// in the directory follow. The directory itself is written when AZip is closed. A name that is
// not in the archive changes nothing.
void RemoveZipEntry(rtl::TZipFile& AZip, const std::string& AFileName);

// Cuts out the local headers and data of ARemoved, entries that already left AZip's directory
// (their records as they were): each one's bytes run up to the next local header of any entry,
// listed or removed, or to the end of the data. The later bytes move down, a piece at a time, and
// the listed entries' offsets follow once every piece is in place. A removed record at the offset
// of a listed entry cuts nothing.
void CutZipEntries(rtl::TZipFile& AZip, const std::vector<rtl::TZipHeader>& ARemoved);

// The byte ranges [start, end) that CutZipEntries cuts out for ARemoved, in file order.
std::vector<std::pair<uint32_t, uint32_t>> ZipCutRanges(const rtl::TZipFile& AZip,
                                                        const std::vector<rtl::TZipHeader>& ARemoved);

} // namespace vantrel
