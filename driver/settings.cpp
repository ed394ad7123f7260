// settings.cpp - storage of the run's settings.
#include "driver/settings.h"

int32_t screen_width = 0;
int32_t screen_height = 0;
int32_t frames_per_second = 0;
int32_t frame_period_us = 0;
