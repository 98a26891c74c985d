// The contact sheet of the reference scenes: every "<label>.png" of a folder (as the scenes save
// them when VANTREL_PICTURES_DIR is set), sorted by name, laid out in a grid of equal cells, each
// picture scaled to the cell without smoothing and its label (underscores as blanks) below it.
//
//   contact_sheet <folder> <output.png> [columns]

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "rtl/object.h"
#include "ui/bitmap.h"
#include "ui/canvas.h"

namespace {

constexpr float Cell = 192;      // the picture's side in the sheet
constexpr float Margin = 8;      // around every cell
constexpr float LabelHeight = 36; // two lines of the built-in font
constexpr rtl::TAlphaColor Paper = 0xFF1E1E1E;
constexpr rtl::TAlphaColor Ink = 0xFFE8E8E8;

struct TEntry {
  std::string Label;
  std::filesystem::path File;
};

std::vector<TEntry> EntriesIn(const std::filesystem::path& AFolder) {
  std::vector<TEntry> result;
  for (const auto& item : std::filesystem::directory_iterator(AFolder)) {
    if (item.path().extension() != ".png")
      continue;
    std::string label = item.path().stem().string();
    std::replace(label.begin(), label.end(), '_', ' ');
    result.push_back({label, item.path()});
  }
  std::sort(result.begin(), result.end(), [](const TEntry& A, const TEntry& B) { return A.File < B.File; });
  return result;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: contact_sheet <folder> <output.png> [columns]\n";
    return 2;
  }
  try {
    const std::vector<TEntry> entries = EntriesIn(argv[1]);
    if (entries.empty()) {
      std::cerr << "contact_sheet: no pictures in " << argv[1] << "\n";
      return 1;
    }
    const int columns = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
    const int rows = (int(entries.size()) + columns - 1) / columns;
    const float cellWidth = Cell + 2 * Margin, cellHeight = Cell + LabelHeight + 2 * Margin;
    ui::TBitmap sheet(int(cellWidth * float(columns)), int(cellHeight * float(rows)));
    ui::TCanvas& canvas = *sheet.Canvas();
    canvas.BeginScene();
    canvas.Clear(Paper);
    canvas.Fill().Color = Ink;
    for (size_t i = 0; i < entries.size(); ++i) {
      const float left = float(int(i) % columns) * cellWidth + Margin;
      const float top = float(int(i) / columns) * cellHeight + Margin;
      ui::TBitmap picture;
      picture.LoadFromFile(entries[i].File.string());
      // Scaled to fit the cell, keeping its proportions, centred.
      const float fit = std::min(Cell / float(picture.Width()), Cell / float(picture.Height()));
      const float w = float(picture.Width()) * fit, h = float(picture.Height()) * fit;
      const float x = left + (Cell - w) / 2, y = top + (Cell - h) / 2;
      canvas.DrawBitmap(picture, rtl::TRectF(0, 0, float(picture.Width()), float(picture.Height())),
                        rtl::TRectF(x, y, x + w, y + h), 1, true);
      canvas.FillText(rtl::TRectF(left, top + Cell + 2, left + Cell, top + Cell + LabelHeight), entries[i].Label,
                      true, 1, {}, ui::TTextAlign::Center, ui::TTextAlign::Leading);
    }
    canvas.EndScene();
    sheet.SaveToFile(argv[2]);
    std::cout << "contact_sheet: " << entries.size() << " pictures into " << argv[2] << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "contact_sheet: " << error.what() << "\n";
    return 1;
  }
}
