// wave_scroller.cpp - a text line on a column wave and a row wave.
#include "effects/wave_scroller.h"

#include <cstdlib>

#include "toolkit/text.h"

const char scroll_default_text[] = "A waved scroll's default text. ";

const int32_t scroll_wave_x[] = {
    0, 1,  2,  3,  4,  4,  5,  5,  5,  5,  4,  4,  3,  2,  1,
    0, -1, -2, -3, -4, -4, -5, -5, -5, -5, -4, -4, -3, -2, -1,
};
const int32_t scroll_wave_x_count = sizeof scroll_wave_x / sizeof scroll_wave_x[0];

const int32_t scroll_wave_y[] = {
    0,  1,  2,  2,  3,  3,  3,  4,  4,  4,  4,  4,  4,  3,  3,  3,  2,  2,  1,  0,  -1, -2, -2, -3,
    -3, -3, -4, -4, -4, -4, -4, -4, -3, -3, -3, -2, -2, -1, 0,  1,  1,  2,  2,  3,  3,  3,  3,  3,
    3,  2,  2,  1,  1,  0,  -1, -1, -2, -2, -3, -3, -3, -3, -3, -3, -2, -2, -1, -1, 0,  1,  1,  2,
    2,  2,  2,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  2,  2,  2,  2,  1,  1,  0,  -1, -1,
    -2, -2, -2, -2, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -2, -2, -2, -2, -1, -1,
};
const int32_t scroll_wave_y_count = sizeof scroll_wave_y / sizeof scroll_wave_y[0];

WaveScroller* scroller_new() {
  Canvas* canvas = current_canvas;
  if (canvas == nullptr) return nullptr;
  auto* scroller = static_cast<WaveScroller*>(std::calloc(1, sizeof(WaveScroller)));
  if (scroller == nullptr) return nullptr;
  scroller->canvas = canvas;
  scroller->width = canvas->width;
  scroller->height = canvas->height;
  scroller->x = 0;
  scroller->y = 0;
  scroller->text_cursor =
      cursor_new_over(scroll_default_text, 1, text_length(scroll_default_text), 1);
  scroller->wave_x_cursor = cursor_new_over(scroll_wave_x, 4, scroll_wave_x_count, 1);
  scroller->wave_y_cursor = cursor_new_over(scroll_wave_y, 4, scroll_wave_y_count, 1);
  if (scroller->text_cursor == nullptr || scroller->wave_x_cursor == nullptr ||
      scroller->wave_y_cursor == nullptr) {
    scroller_free(scroller);
    return nullptr;
  }
  return scroller;
}

void scroller_draw(WaveScroller* scroller) {
  // The cursors are walked as copies on the stack, so drawing leaves the
  // scroller's own cursors where they were, allocates nothing, and lets the
  // positions live in registers while cells are written.
  CycleCursor text = *scroller->text_cursor;
  CycleCursor wave_x = *scroller->wave_x_cursor;
  CycleCursor wave_y = *scroller->wave_y_cursor;
  Canvas* canvas = scroller->canvas;
  const int32_t width = canvas->width;
  const int32_t height = canvas->height;
  const int64_t x = scroller->x;
  const int64_t y = scroller->y;
  for (int32_t i = 0; i < width; ++i) {
    // Summed in 64 bits: a scroller may be placed anywhere, and a sum beyond
    // the 32-bit range is simply off the canvas.
    const int64_t column = x + i + cursor_current_offset(&wave_x);
    const int64_t row = y + cursor_current_offset(&wave_y);
    if (column >= 0 && column < width && row >= 0 && row < height) {
      canvas_put_char(canvas, static_cast<int32_t>(column), static_cast<int32_t>(row),
                      cursor_current_char(&text));
    }
    cursor_step(&text);
    cursor_step(&wave_x);
    cursor_step(&wave_y);
  }
}

void scroller_step(WaveScroller* scroller) {
  const int32_t frame = scroller->canvas->frame_count;
  if ((frame & 3) == 0) cursor_step(scroller->text_cursor);
  if (frame % 3 == 0) cursor_step(scroller->wave_x_cursor);
  if ((frame & 1) == 0) cursor_step(scroller->wave_y_cursor);
}

void scroller_free(WaveScroller* scroller) {
  if (scroller == nullptr) return;
  cursor_free(scroller->text_cursor);
  cursor_free(scroller->wave_x_cursor);
  cursor_free(scroller->wave_y_cursor);
  std::free(scroller);
}
