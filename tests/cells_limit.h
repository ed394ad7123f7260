// cells_limit.h - sets the most cells a screen may have for one test.
#pragma once

#include <cstdint>

#include "driver/settings.h"

// Sets screen_cells_limit to `limit` until it goes, then puts the old one back.
class CellsLimit {
 public:
  explicit CellsLimit(int64_t limit) : saved_(screen_cells_limit) { screen_cells_limit = limit; }
  ~CellsLimit() { screen_cells_limit = saved_; }
  CellsLimit(const CellsLimit&) = delete;
  CellsLimit& operator=(const CellsLimit&) = delete;

 private:
  int64_t saved_;
};
