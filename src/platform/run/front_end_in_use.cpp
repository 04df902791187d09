// The chores of every key wait and screen change, in one place: before a wait the screen is
// recorded for the recording and shown; once a key came the screen record is brought up to
// date and the host folders are looked at afresh (the user may have changed a disk
// meanwhile). A read that found no key means the program waits: the screen record is
// brought up to date then too, so that it is whole on disk while the user looks at the
// screen. The PC reaches them through the table of platform/pc/front_end.h.
#include "platform/pc/front_end.h"

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/media/host_folder.h"
#include "platform/run/records.h"

namespace machine {

namespace {

void show_screen(bool video_stored) {
    cast_frame();
    front_end().show(video_stored);
}

void before_key_wait() { show_screen(false); }

void while_key_awaited() { record_screen_if_changed(); }

void after_key_wait() {
    cast_key_delivered();
    record_screen_if_changed();
    media::forget_host_directories();
}

}  // namespace

const RunChores key_wait_chores = {show_screen, before_key_wait, while_key_awaited, after_key_wait, dos_exit};

}  // namespace machine
