// The records of a run, for the run's own files (its start, its key waits and its end): the
// screen record, the installation log's first and last lines and its image notices, and the
// recording. What the DOS services log as they change a drive is declared in
// platform/dos/install_log_hooks.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/pc/front_end.h"

namespace machine {

// The run's chores around key waits and screen changes (run/front_end_in_use.cpp): the
// table that host_reset gives the PC.
extern const RunChores key_wait_chores;

// ----- Screen record, --screen (run/screen_record.cpp) -----
int open_screen_record(const std::string& path, std::string& error);  // 0, or 2 with a message
void record_screen_if_changed();  // appended when the screen changed since the last record
void record_screen_final();       // the last record, and the file closed
void close_screen_record();       // without a last record (a fresh machine)

// ----- Installation log (run/install_log.cpp) -----
int open_install_log(const std::string& path, std::string& error);  // 0, or 2 with a message
void log_run_start(std::string_view version);
void log_notice(std::string_view text);  // a line told to the host's user
void log_run_end(int status);  // the last line; a log that failed is told on standard error
void close_install_log();      // without an end line (a fresh machine in tests)
void log_image_notice(std::string_view text);  // a line of machine::image_notices

// ----- Recording of the run, asciicast v2 (run/cast_record.cpp) -----
// With key_delay_ms above 0 (a key script's run), the recording's clock moves by that
// much for each key delivered, on top of the time the run took, so that a player shows
// each screen; otherwise it is the time of the run.
int open_cast_record(const std::string& path, int key_delay_ms, std::string& error);  // 0, or 2 with a message
void cast_key_delivered();
void cast_frame();         // one event with what changed on the screen since the last one
void close_cast_record();  // the last frame, and the file closed

}  // namespace machine
