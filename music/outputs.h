// outputs.h - the library's sound outputs as the music uses them: their
// list and automatic choice, the presence check of a sound server, SDL's
// device lock, and how each output paces the player.
//
// The library chooses the output itself, from its outputs in its own order,
// with the program's own PulseAudio and ALSA outputs (music/card.h) in the
// places of its own. ALSA's and OpenAL's own error lines are kept off the
// terminal. A PulseAudio server is given a few seconds to answer whether it
// is there: one that does not answer ends the choice there, with the output
// failing to start, so that no later output waits for the same server.
#pragma once

#include <mikmod.h>

// How the player paces the song on an output.
enum class OutputPace {
  kClock,  // the output takes its sound at once (a file, a pipe): the song
           // follows the system's clock, a little ahead of it
  kCard,   // one of ours (music/card.h): its update waits for the card
  kRoom,   // the library's others: each update fills what room the device
           // has, or the output mixes on a thread of its own (SDL's); the
           // player tops it up every little while
};

// Registers the library's outputs in the library's own order (with ours in
// place of its PulseAudio and ALSA outputs), and keeps ALSA's and OpenAL's
// error lines off the terminal. Called once, before MikMod_Init.
void outputs_register();

// How `output` paces the player. Our own outputs count as kCard through any
// record the library was given for them.
[[nodiscard]] OutputPace outputs_pace(const MDRIVER* output);

// Whether the last choice of output stopped at a PulseAudio server that did
// not answer in time.
[[nodiscard]] bool outputs_server_silent();

// How long a PulseAudio server may take to answer whether it is there.
constexpr int outputs_server_answer_ms = 5000;

// The lock order. SDL's output mixes on a thread of its own, which takes
// SDL's device lock and then the library's. The library's calls that pause
// or resume the output (Player_Start and Player_Stop, through the output's
// PlayStart and PlayStop) take them the other way round. So every such call
// is made holding SDL's device lock first (outputs_hold_threaded(true)
// before, false after): one order, SDL's lock then the library's. With any
// other output the hold does nothing. MikMod_Exit closes SDL's device,
// which waits for SDL's thread to end: it is never called holding SDL's
// lock, and only once the output is paused (Player_Stop), so that SDL's
// thread no longer takes the library's lock.
void outputs_hold_threaded(bool hold);

// Gives back what SDL keeps for the calling thread (the text of its last
// error, at least), which SDL frees by itself only for the threads it
// started. Called by the player thread as it ends; nothing to do without
// SDL.
void outputs_release_thread_data();
