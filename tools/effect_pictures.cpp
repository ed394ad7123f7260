// effect_pictures - draws each effect of the intro alone, with the real
// code, and prints the pictures of docs/effects.md.
//
//   effect_pictures                  prints every picture, each as the page
//                                    holds it: a marker line, then a fenced
//                                    block of text
//   effect_pictures --update PAGE    writes the pictures into PAGE in place
//                                    of the blocks after its markers
//
// A marker is the line "<!-- picture: NAME -->"; the fenced block right after
// it is the picture. The test Docs.PicturesMatchTheGuide makes the pictures
// again and compares them with the page's, so the page cannot drift from the
// code. Every picture comes from the toolkit, the effects and the driver's
// tables as the programs use them; the star field's randomness comes from
// rand() with a fixed seed. A canvas is shown inside a frame of '+', '-' and
// '|' so that its spaces and its edges show; its cells are printed as
// canvas_present prints them, the low byte of each.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/intro.h"
#include "driver/scene.h"
#include "driver/settings.h"
#include "effects/line_grid.h"
#include "effects/star_field.h"
#include "effects/wave_scroller.h"
#include "toolkit/canvas.h"
#include "toolkit/cycle_cursor.h"

namespace {

using Lines = std::vector<std::string>;

struct Picture {
  std::string name;
  Lines lines;
};

// The canvas's rows, the low byte of each cell, inside a frame.
Lines framed(const Canvas* canvas) {
  const std::string edge = "+" + std::string(static_cast<size_t>(canvas->width), '-') + "+";
  Lines lines = {edge};
  for (int32_t y = 0; y < canvas->height; ++y) {
    std::string row = "|";
    for (int32_t x = 0; x < canvas->width; ++x) {
      row += static_cast<char>(canvas->cells[x + y * canvas->width] & 0xFF);
    }
    lines.push_back(row + "|");
  }
  lines.push_back(edge);
  return lines;
}

// Pictures next to each other, `gap` spaces apart, each with a caption above.
Lines side_by_side(const std::vector<std::pair<std::string, Lines>>& parts, size_t gap = 3) {
  size_t rows = 0;
  for (const auto& part : parts) rows = std::max(rows, part.second.size() + 1);
  Lines lines(rows);
  for (size_t p = 0; p < parts.size(); ++p) {
    size_t width = parts[p].first.size();
    for (const std::string& line : parts[p].second) width = std::max(width, line.size());
    for (size_t r = 0; r < rows; ++r) {
      std::string cell;
      if (r == 0) {
        cell = parts[p].first;
      } else if (r - 1 < parts[p].second.size()) {
        cell = parts[p].second[r - 1];
      }
      cell.resize(width, ' ');
      if (p + 1 < parts.size()) cell += std::string(gap, ' ');
      lines[r] += cell;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

// A canvas of `width` x `height`, made as the programs make theirs.
Canvas* make_canvas(int32_t width, int32_t height) {
  Canvas* canvas = canvas_new();
  if (canvas == nullptr || !canvas_resize(canvas, width, height)) {
    std::fprintf(stderr, "effect_pictures: out of memory\n");
    std::exit(1);
  }
  return canvas;
}

// Counts `frames` frames on `canvas` as the frame loop does, each printed to
// nowhere (canvas_print counts a frame it does not print), with `step`
// called after each, as intro_advance is.
void run_frames(Canvas* canvas, int frames, const std::function<void()>& step) {
  FILE* nowhere = std::fopen("/dev/null", "w");
  if (nowhere == nullptr) {
    std::perror("effect_pictures: /dev/null");
    std::exit(1);
  }
  for (int k = 0; k < frames; ++k) {
    canvas_print(canvas, nowhere, SIZE_MAX);
    step();
  }
  std::fclose(nowhere);
}

// The bytes canvas_present prints, as a C string literal.
std::string presented(Canvas* canvas) {
  char* bytes = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&bytes, &size);
  canvas_present(canvas, stream);
  std::fclose(stream);
  std::string literal = "\"";
  for (size_t i = 0; i < size; ++i)
    literal += bytes[i] == '\n' ? std::string("\\n") : std::string(1, bytes[i]);
  std::free(bytes);
  return literal + "\"";
}

// --- The canvas and the cursor ------------------------------------------------

Picture canvas_drawing() {
  Canvas* canvas = make_canvas(24, 9);
  canvas_put_text(canvas, 1, 1, "KUVO\n intro");
  canvas_hline(canvas, 9, 22, 1, '-');
  canvas_vline(canvas, 2, 7, 22, '|');
  canvas_box(canvas, 14, 3, 19, 5, '#');
  canvas_line(canvas, 1, 8, 11, 3, '/');
  canvas_put_text(canvas, -3, 7, "clipped");
  canvas_put_char(canvas, 30, 4, '!');  // off the canvas: dropped
  Lines lines = framed(canvas);
  canvas_free(canvas);
  return {"canvas-drawing", lines};
}

Picture canvas_printing() {
  Canvas* canvas = make_canvas(5, 3);
  canvas_put_text(canvas, 0, 0, "abcde\nfghij\nklmno");
  const Lines cells = framed(canvas);
  const std::string bytes = presented(canvas);
  Lines lines = side_by_side(
      {{"the cells, 5 x 3", cells}, {"what canvas_present prints, 15 bytes", {bytes}}});
  lines.push_back("frame_count after it: " + std::to_string(canvas->frame_count));
  canvas_free(canvas);
  return {"canvas-printing", lines};
}

Picture cursor_walks() {
  static const char kText[] = "KUVO ";
  static const int32_t kTable[] = {0, 1, 2, 1, 0, -1, -2, -1};
  Lines lines;
  for (const int32_t step : {1, 2, -1, 7}) {
    CycleCursor* cursor = cursor_new_over(kTable, 4, 8, step);
    std::string row = "offsets, step " + std::to_string(step) + ":";
    row.resize(20, ' ');
    std::string values;
    for (int i = 0; i < 12; ++i) {
      std::string value = std::to_string(cursor_current_offset(cursor));
      value.insert(0, 3 - value.size(), ' ');
      values += value;
      cursor_step(cursor);
    }
    lines.push_back(row + values);
    cursor_free(cursor);
  }
  CycleCursor* text = cursor_new_over(kText, 1, 5, 1);
  std::string row = "text, step 1:";
  row.resize(20, ' ');
  for (int i = 0; i < 12; ++i) {
    row += "  ";
    row += cursor_current_char(text);
    cursor_step(text);
  }
  lines.push_back(row);
  cursor_free(text);
  return {"cursor-walks", lines};
}

// --- The wave scroller --------------------------------------------------------

// A scroller with the default text and waves on a 40 x 11 canvas, row 5,
// after `frames` frames.
Lines default_scroller_after(int frames) {
  Canvas* canvas = make_canvas(40, 11);
  WaveScroller* scroller = scroller_new();
  scroller->y = 5;
  run_frames(canvas, frames, [scroller] { scroller_step(scroller); });
  scroller_draw(scroller);
  Lines lines = framed(canvas);
  scroller_free(scroller);
  canvas_free(canvas);
  return lines;
}

Picture scroller_default() {
  return {"scroller-default", side_by_side({{"frame 0", default_scroller_after(0)},
                                            {"frame 12", default_scroller_after(12)}})};
}

// The flat-waved scroller: both offset tables replaced by flat_wave.
Picture scroller_flat() {
  Canvas* canvas = make_canvas(40, 3);
  WaveScroller* scroller = scroller_new();
  scroller->y = 1;
  for (CycleCursor** field : {&scroller->wave_x_cursor, &scroller->wave_y_cursor}) {
    cursor_free(*field);
    *field = cursor_new_over(flat_wave, 4, flat_wave_count, 1);
  }
  scroller_draw(scroller);
  Lines lines = framed(canvas);
  scroller_free(scroller);
  canvas_free(canvas);
  return {"scroller-flat", lines};
}

// The scene's two scrollers of the message, alone, on a 40 x 12 screen at
// frame 400, when the message's first piece has reached column 0.
Picture scroller_scene() {
  Canvas* canvas = make_canvas(40, 12);
  if (!scene_make()) std::exit(1);
  run_frames(canvas, 400, [] {
    scroller_step(upper_scroller);
    scroller_step(bottom_scroller);
    grid_step(dot_grid);
  });
  scroller_draw(upper_scroller);
  scroller_draw(bottom_scroller);
  Lines lines = framed(canvas);
  scene_free();
  canvas_free(canvas);
  return {"scroller-scene", lines};
}

// --- The line grid ------------------------------------------------------------

Lines grid_after(int frames, char line_char) {
  Canvas* canvas = make_canvas(32, 13);
  LineGrid* grid = grid_new();
  if (line_char != 0) {
    grid->hline_char = line_char;
    grid->vline_char = line_char;
  }
  run_frames(canvas, frames, [grid] { grid_step(grid); });
  grid_draw(grid);
  Lines lines = framed(canvas);
  grid_free(grid);
  canvas_free(canvas);
  return lines;
}

Picture grid_frames() {
  return {"grid-frames",
          side_by_side({{"frame 0", grid_after(0, 0)}, {"frame 1", grid_after(1, 0)}})};
}

Picture grid_dotted() {
  return {"grid-dotted", side_by_side({{"frame 0, dotted", grid_after(0, '.')},
                                       {"frame 19, dotted", grid_after(19, '.')}})};
}

// --- The logo and the badge ---------------------------------------------------

// Where intro_compose puts the logo's first byte in frame k, on a screen of
// `width` x `height`, for a logo of `logo_columns` x `logo_rows`.
void logo_place(int64_t k, int32_t width, int32_t height, int32_t logo_columns, int32_t logo_rows,
                int32_t* x, int32_t* y) {
  *x = width / 2 - logo_columns / 2 + logo_swing_x[k % logo_swing_x_count];
  *y = height / 2 - logo_rows / 2 + logo_swing_y[k % logo_swing_y_count];
}

Picture logo_swing() {
  // A logo of two newline-ended lines: 6 columns, 3 lines as text_line_count
  // counts them.
  static const char kLogo[] = "[KUVO]\n[ .. ]\n";
  const int32_t logo_columns = 6;
  const int32_t logo_rows = 3;
  Canvas* canvas = make_canvas(80, 25);
  int32_t x = 0;
  int32_t y = 0;
  for (int64_t k = 0; k < logo_swing_x_count; ++k) {
    logo_place(k, 80, 25, logo_columns, logo_rows, &x, &y);
    canvas_put_char(canvas, x, y, '.');
  }
  for (const int64_t k : {0, 24, 49, 73}) {
    logo_place(k, 80, 25, logo_columns, logo_rows, &x, &y);
    canvas_put_text(canvas, x, y, kLogo);
  }
  Lines lines = framed(canvas);
  canvas_free(canvas);
  return {"logo-swing", lines};
}

Picture badge_bob() {
  // badge_x and badge_y as intro_prepare sets them on a screen 24 rows high.
  Canvas* canvas = make_canvas(24, 24);
  const int32_t x = 24 / 2 - 9;
  const int32_t y = 24 / 2;
  for (int32_t k = 0; k < badge_bob_y_count; ++k)
    canvas_put_char(canvas, 1, y + badge_bob_y[k], ':');
  for (const int32_t k : {0, 14, 43}) canvas_put_text(canvas, x, y + badge_bob_y[k], badge);
  Lines lines = framed(canvas);
  canvas_free(canvas);
  return {"badge-bob", lines};
}

// The whole scene, as intro_compose makes it, on a 48 x 16 screen, frame 40.
Picture scene_whole() {
  screen_width = 48;
  screen_height = 16;
  if (!intro_prepare(INTRO_SOURCE_DIR "/data/KUVOlogo.txt", stderr)) std::exit(1);
  run_frames(screen, 40, [] { intro_advance(); });
  intro_compose();
  Lines lines = framed(screen);
  intro_release();
  return {"scene-whole", lines};
}

// --- The star field -----------------------------------------------------------

Picture star_burst() {
  std::srand(2026);
  StarField* field = starfield_new();
  field->width = 40;
  field->height = 13;
  starfield_set_count(field, 12);
  Canvas* trails = make_canvas(40, 13);
  Canvas* now = make_canvas(40, 13);
  for (int move = 0; move < 8; ++move) {
    starfield_draw(field, trails);
    starfield_move(field);
  }
  starfield_draw(field, now);
  Lines lines = side_by_side(
      {{"8 moves, drawn without clearing", framed(trails)}, {"after the 8th move", framed(now)}});
  canvas_free(trails);
  canvas_free(now);
  starfield_free(field);
  return {"star-burst", lines};
}

std::vector<Picture> all_pictures() {
  return {canvas_drawing(), canvas_printing(), cursor_walks(), scroller_default(),
          scroller_flat(),  scroller_scene(),  grid_frames(),  grid_dotted(),
          logo_swing(),     badge_bob(),       scene_whole(),  star_burst()};
}

std::string marker(const std::string& name) { return "<!-- picture: " + name + " -->"; }

std::string as_block(const Picture& picture) {
  std::string text = "```text\n";
  for (const std::string& line : picture.lines) text += line + "\n";
  return text + "```\n";
}

// Replaces the block after each marker of `page` by its picture. Fails on a
// marker without a picture, or a picture without a marker.
int update(const char* page_path) {
  std::ifstream in(page_path);
  if (!in) {
    std::fprintf(stderr, "effect_pictures: cannot read %s\n", page_path);
    return 1;
  }
  std::stringstream whole;
  whole << in.rdbuf();
  std::string page = whole.str();
  for (const Picture& picture : all_pictures()) {
    const std::string mark = marker(picture.name) + "\n";
    const size_t at = page.find(mark);
    if (at == std::string::npos) {
      std::fprintf(stderr, "effect_pictures: %s has no %s\n", page_path,
                   marker(picture.name).c_str());
      return 1;
    }
    const size_t start = at + mark.size();
    size_t end = start;
    if (page.compare(start, 7, "```text") == 0) {
      end = page.find("\n```\n", start);
      end = end == std::string::npos ? start : end + 5;
    }
    page.replace(start, end - start, as_block(picture));
  }
  std::ofstream out(page_path);
  out << page;
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 3 && std::strcmp(argv[1], "--update") == 0) return update(argv[2]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: effect_pictures [--update PAGE]\n");
    return 2;
  }
  for (const Picture& picture : all_pictures()) {
    std::cout << marker(picture.name) << "\n" << as_block(picture) << "\n";
  }
  return std::cout ? 0 : 1;
}
