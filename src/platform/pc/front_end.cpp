// The front end, the run's chores and the break signal in use: the tables of
// platform/pc/front_end.h, chosen once at start.
#include "platform/pc/front_end.h"

#include <cstdio>
#include <cstdlib>

namespace machine {

namespace {

int no_key(int) { return -1; }
int no_waiting_key() { return -1; }
void show_nothing(bool) {}
void nothing_to_stop() {}
void keep_nothing(std::string_view) {}
void no_chore() {}
void no_end(int) {}

const FrontEnd* chosen_front_end = &no_front_end;
const RunChores* chosen_chores = &no_run_chores;
const BreakSignal* chosen_break_signal = &no_break_signal;

}  // namespace

const FrontEnd no_front_end = {no_key, no_waiting_key, show_nothing, nothing_to_stop, keep_nothing};
const RunChores no_run_chores = {show_nothing, no_chore, no_chore, no_chore, no_end};
const BreakSignal no_break_signal = {no_chore, no_chore};

void use_front_end(const FrontEnd& chosen) { chosen_front_end = &chosen; }
const FrontEnd& front_end() { return *chosen_front_end; }

void use_run_chores(const RunChores& chosen) { chosen_chores = &chosen; }
const RunChores& run_chores() { return *chosen_chores; }

void end_run(int status) {
    chosen_chores->end_run(status);
    std::fflush(nullptr);
    std::exit(status);
}

void use_break_signal(const BreakSignal& chosen) { chosen_break_signal = &chosen; }
const BreakSignal& break_signal() { return *chosen_break_signal; }

}  // namespace machine
