/*
 * Removes zip entries in place by cutting their local headers and data out of the archive stream.
 * RemoveZipEntry drops the entry's directory record, then CutZipEntries takes the byte ranges from
 * ZipCutRanges, slides each kept span down over the gaps, and finally lowers the listed entries'
 * offsets and the end of data.
 */
#include "utils/Vantrel.Utils.Zip.h"

#include <algorithm>
#include <set>
#include <utility>

#include "rtl/streams.h"

namespace vantrel {

namespace {

void RequireWritable(const rtl::TZipFile& AZip) {
  if (AZip.GetMode() != rtl::TZipMode::zmReadWrite && AZip.GetMode() != rtl::TZipMode::zmWrite)
    throw rtl::EZipException("archive not open for writing");
}

constexpr int64_t MovePiece = 1 << 20;

// Moves [AFrom, AFrom + ACount) down to ATo (ATo < AFrom), front first, so no piece is overwritten
// before it is read.
void MoveDown(rtl::TStream& AStream, int64_t AFrom, int64_t ATo, int64_t ACount) {
  // The buffer holds one piece of at most MovePiece bytes; a 300-byte span gets a 300-byte buffer
  // and one pass of the loop.
  rtl::TBytes piece(static_cast<size_t>(std::min(ACount, MovePiece)));
  for (int64_t done = 0; done < ACount;) {
    const int64_t count = std::min(ACount - done, MovePiece);
    AStream.SetPosition(AFrom + done);
    AStream.ReadBuffer(piece.data(), count);
    AStream.SetPosition(ATo + done);
    AStream.WriteBuffer(piece.data(), count);
    done += count;
  }
}

} // namespace

void RemoveZipEntry(rtl::TZipFile& AZip, const std::string& AFileName) {
  RequireWritable(AZip);
  const int index = AZip.IndexOf(AFileName);
  if (index < 0)
    return;
  const rtl::TZipHeader removed = AZip.GetFileInfo(index);
  if (removed.LocalHeaderOffset > AZip.GetEndOfData())
    throw rtl::EZipException("Corrupt zip archive: an entry lies outside the data");
  std::vector<rtl::TZipHeader>& directory = AZip.CentralDirectory();
  // The record leaves the directory before the cut: while it is still listed, its offset counts as
  // a listed entry's, and ZipCutRanges would cut nothing.
  directory.erase(directory.begin() + index);
  CutZipEntries(AZip, {removed});
}

std::vector<std::pair<uint32_t, uint32_t>> ZipCutRanges(const rtl::TZipFile& AZip,
                                                        const std::vector<rtl::TZipHeader>& ARemoved) {
  const uint32_t endOfData = AZip.GetEndOfData();
  std::set<uint32_t> listed, starts;
  for (int i = 0; i < AZip.GetFileCount(); ++i)
    listed.insert(AZip.GetFileInfo(i).LocalHeaderOffset);
  // starts holds every local header offset, listed or removed, so each cut ends at the next header
  // of any entry.
  starts = listed;
  for (const rtl::TZipHeader& header : ARemoved)
    starts.insert(header.LocalHeaderOffset);
  // The cut ranges, in file order.
  std::vector<std::pair<uint32_t, uint32_t>> cuts;
  for (const rtl::TZipHeader& header : ARemoved) {
    const uint32_t start = header.LocalHeaderOffset;
    if (start >= endOfData || listed.count(start))
      continue;
    const auto next = starts.upper_bound(start);
    // For example, a removed header at 100 with the next header at 250 cuts [100, 250); with no
    // header after it, the cut runs to the end of data.
    cuts.emplace_back(start, next == starts.end() ? endOfData : std::min(*next, endOfData));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

void CutZipEntries(rtl::TZipFile& AZip, const std::vector<rtl::TZipHeader>& ARemoved) {
  RequireWritable(AZip);
  const uint32_t endOfData = AZip.GetEndOfData();
  const std::vector<std::pair<uint32_t, uint32_t>> cuts = ZipCutRanges(AZip, ARemoved);
  if (cuts.empty())
    return;
  rtl::TStream& stream = *AZip.GetStream();
  // Every kept span after a cut moves down by what was cut before it.
  uint32_t to = cuts.front().first;
  std::vector<std::pair<uint32_t, uint32_t>> shifts; // kept span start -> its shift
  for (size_t i = 0; i < cuts.size(); ++i) {
    const uint32_t keptStart = cuts[i].second;
    // For example, cuts [100,250) and [400,500) with data ending at 700: [250,400) moves to 100
    // with shift 150, [500,700) moves to 250 with shift 250, and the data then ends at 450.
    const uint32_t keptEnd = i + 1 < cuts.size() ? cuts[i + 1].first : endOfData;
    if (keptEnd > keptStart) {
      MoveDown(stream, keptStart, to, keptEnd - keptStart);
      shifts.emplace_back(keptStart, keptStart - to);
      to += keptEnd - keptStart;
    }
  }
  std::vector<rtl::TZipHeader>& directory = AZip.CentralDirectory();
  for (rtl::TZipHeader& header : directory) {
    // The last kept span starting at or before the offset gives the shift; headers before the
    // first cut keep their offsets.
    auto span = std::upper_bound(shifts.begin(), shifts.end(), std::make_pair(header.LocalHeaderOffset, UINT32_MAX));
    if (header.LocalHeaderOffset > cuts.front().first && span != shifts.begin())
      header.LocalHeaderOffset -= std::prev(span)->second;
  }
  AZip.SetEndOfData(to);
}

} // namespace vantrel
