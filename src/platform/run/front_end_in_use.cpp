// The front end in use (the table of platform/pc/front_end.h, chosen once at start), and
// the chores of every key wait.
#include "platform/pc/front_end.h"

#include "platform/machine.h"
#include "platform/media/host_folder.h"
#include "platform/run/records.h"

namespace machine {

namespace {

int no_key(int) { return -1; }
int no_waiting_key() { return -1; }
void show_nothing(bool) {}
void nothing_to_stop() {}
void keep_nothing(std::string_view) {}

const FrontEnd* chosen_front_end = &no_front_end;

}  // namespace

const FrontEnd no_front_end = {no_key, no_waiting_key, show_nothing, nothing_to_stop, keep_nothing};

void use_front_end(const FrontEnd& chosen) { chosen_front_end = &chosen; }

const FrontEnd& front_end() { return *chosen_front_end; }

void show_screen(bool video_stored) {
    cast_frame();
    chosen_front_end->show(video_stored);
}

void before_key_wait() { show_screen(false); }

void while_key_awaited() { record_screen_if_changed(); }

void after_key_wait() {
    cast_key_delivered();
    record_screen_if_changed();
    drive_model::forget_host_directories();
}

}  // namespace machine
