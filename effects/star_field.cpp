// star_field.cpp - stars in 16.16 fixed point, respawned at the centre.
#include "effects/star_field.h"

#include <cstdlib>

namespace {

// Moves a fixed set of points outward from the centre, reusing a point's slot when it leaves the
// rectangle. Setting the count allocates and respawns them all; after that each frame needs only a
// move and a draw. Both take the cell from the upper 16 bits of a position.
constexpr int32_t kAsterisk = 42;
constexpr int kVelocityMask = 0x1FFFF;  // just under two cells, 16.16

// A 16.16 value from a whole cell number, wrapping rather than overflowing.
int32_t cell_to_fixed(int32_t cell) {
  return static_cast<int32_t>(static_cast<uint32_t>(cell) << 16);
}

int32_t random_velocity() {
  int32_t velocity = std::rand() & kVelocityMask;
  if ((std::rand() & 1) != 0) velocity = -velocity;
  return velocity;
}

}  // namespace

StarField* starfield_new() {
  auto* field = static_cast<StarField*>(std::calloc(1, sizeof(StarField)));
  if (field == nullptr) return nullptr;
  field->width = 80;
  field->height = 25;
  // Comes after the size, which respawning reads for the centre. The zeroed record matters as
  // well, since the old `particles` pointer is freed first.
  starfield_set_count(field, 10);
  return field;
}

void starfield_set_count(StarField* field, int32_t count) {
  std::free(field->particles);
  field->particles = nullptr;
  field->count = 0;
  if (count <= 0) return;
  auto* particles =
      static_cast<StarParticle*>(std::calloc(static_cast<size_t>(count), sizeof(StarParticle)));
  if (particles == nullptr) return;
  field->particles = particles;
  // Set before the loop, because starfield_respawn ignores an index not below `count`.
  field->count = count;
  for (int32_t i = 0; i < count; ++i) starfield_respawn(field, i);
}

void starfield_respawn(StarField* field, int32_t index) {
  if (index < 0 || index >= field->count) return;
  StarParticle& star = field->particles[index];
  // An 80 x 25 field gives cell 40, 12. The star sits on the cell's low edge, so the smallest
  // negative velocity already shows it in column 39.
  star.x = cell_to_fixed(field->width >> 1);
  star.y = cell_to_fixed(field->height >> 1);
  star.vx = random_velocity();
  star.vy = random_velocity();
}

void starfield_move(StarField* field) {
  for (int32_t i = 0; i < field->count; ++i) {
    StarParticle& star = field->particles[i];
    star.x += star.vx;
    star.y += star.vy;
    // The shift rounds down, so x = -1 gives column -1 and the star respawns; a division by 65536
    // would give 0 and keep it.
    const int32_t column = star.x >> 16;
    const int32_t row = star.y >> 16;
    if (column < 0 || column >= field->width || row < 0 || row >= field->height) {
      starfield_respawn(field, i);
    }
  }
}

void starfield_draw(const StarField* field, Canvas* canvas) {
  for (int32_t i = 0; i < field->count; ++i) {
    const StarParticle& star = field->particles[i];
    canvas_put_cell(canvas, star.x >> 16, star.y >> 16, kAsterisk);
  }
}

void starfield_free(StarField* field) {
  if (field == nullptr) return;
  std::free(field->particles);
  std::free(field);
}
