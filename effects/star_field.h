// star_field.h - a burst of asterisks flying out from the centre.
//
// Every star starts at the centre cell of a `width` x `height` rectangle with
// a random velocity of just under two cells or less on each axis, moves one
// velocity per starfield_move and starts again from the centre as soon as it
// leaves the rectangle. Positions and velocities are 16.16 fixed point
// (65536 is one cell), so stars move at fractions of a cell per frame with
// integer arithmetic alone. Random numbers come from rand(): a given seed
// gives the same stars.
//
// The programs do not use the star field; it stays part of the effects.
//
// Ownership: the field owns its particle array; starfield_free releases both.
#pragma once

#include <cstdint>

#include "toolkit/canvas.h"

struct StarParticle {
  int32_t x;   // column, 16.16; the cell column is x >> 16
  int32_t y;   // row, 16.16; the cell row is y >> 16
  int32_t vx;  // added to x by every move, 16.16
  int32_t vy;  // added to y by every move, 16.16
};

struct StarField {
  int32_t x;                // unused
  int32_t y;                // unused
  int32_t width;            // the rectangle, 80 cells when made
  int32_t height;           // 25 cells when made
  int32_t count;            // number of stars
  StarParticle* particles;  // `count` stars, owned
};

// Makes an 80 x 25 field with 10 stars, all respawned. Returns null when
// the record cannot be allocated; when the stars cannot be, the field comes
// with 0 stars and null `particles`, as starfield_set_count leaves it.
[[nodiscard]] StarField* starfield_new();

// Replaces the stars by `count` new ones, respawned in index order. A
// negative count gives no stars; so does a failed allocation.
void starfield_set_count(StarField* field, int32_t count);

// Moves every star once, in index order; a star whose cell leaves the
// rectangle is respawned and waits at the centre until the next move.
void starfield_move(StarField* field);

// Puts star `index` at the centre cell with a new velocity: vx from rand()
// masked to 0..131071 and negated when a second rand() is odd, then vy the
// same way with a third and a fourth call. An index outside 0..count - 1
// changes nothing and draws no random number.
void starfield_respawn(StarField* field, int32_t index);

// Puts an asterisk (the cell value 42) in the cell of every star, in index
// order, clipped by `canvas`.
void starfield_draw(const StarField* field, Canvas* canvas);

// Releases the particles and the record.
void starfield_free(StarField* field);
