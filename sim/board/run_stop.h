// How the run command ends: a stop (SIGINT, SIGTERM, SIGHUP or SIGQUIT, or a key at the
// terminal that leaves at once) and the end of a session are carried out by a thread of
// the run's own, which may run on any core.
//
// The simulated CPU keeps its host threads on one core, where they hand the run token to
// each other far more cheaply; when another process keeps that core busy they run
// seldom. So nothing of a stop waits for them: the signals are blocked in every other
// thread, the stop thread takes them, and a key that leaves is taken by the host thread
// that reads the terminal, itself free to run on any core. The stop thread then lets every
// thread of the process move off the simulator's core (a process ends only once each of
// its threads has run to its end), runs the run's leave hook (the terminal, the socket,
// the last words), and ends the process: with the status asked for, or by the signal
// that stopped it.
#pragma once

#include <string>

namespace sim::board {

// What the run writes when it ends: `last_words`, a line without its end (none when
// empty). Runs once, on the stop thread, before the process ends.
using RunLeave = void (*)(const std::string& last_words);

// Before any other thread of the run starts, so that each inherits the signals blocked.
void run_stop_start(RunLeave leave);

// Any thread: ends the run with `status` after `last_words`; the first request counts.
// Returns at once; the process ends on the stop thread.
void run_stop_request(int status, std::string last_words);
// The same, never returning.
[[noreturn]] void run_stop_end(int status, std::string last_words);

// A host thread that takes stops (the terminal's reader), whatever core its creator was
// kept on: from now on it may run on any core.
void run_stop_unpin_this_thread();

}  // namespace sim::board
