// Running the installer headless and reading its screen records.
#include "support/run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

std::string Screen::text() const {
    std::string out;
    for (const auto& row : rows) {
        out += row;
        out += '\n';
    }
    return out;
}

const Screen& RunResult::last() const {
    static const Screen empty;
    return screens.empty() ? empty : screens.back();
}

const Screen* RunResult::find(const std::string& needle) const {
    for (const auto& screen : screens)
        if (screen.contains(needle)) return &screen;
    return nullptr;
}

std::string RunResult::dump() const {
    std::ostringstream out;
    out << "exit status " << status << "\n" << error_output;
    for (const auto& screen : screens) {
        out << "@@ screen " << screen.number << " cursor " << screen.cursor_row << ' '
            << screen.cursor_column << "\n";
        for (int i = 0; i < static_cast<int>(screen.rows.size()); ++i)
            out << (i < 10 ? " " : "") << i << "|" << screen.rows[i] << "\n";
    }
    return out.str();
}

namespace {

// The user's state folder of this test process (where the hard-disk store keeps the markers
// of its journals), apart from the real one and from other tests', removed at the end.
std::string state_folder;
void remove_state_folder() {
    std::error_code ignored;
    fs::remove_all(state_folder, ignored);
}

}  // namespace

Machine::Machine() {
    std::string pattern = (fs::temp_directory_path() / "minstall-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    if (state_folder.empty()) {
        std::string state = (fs::temp_directory_path() / "minstall-state-XXXXXX").string();
        if (!mkdtemp(state.data())) throw std::runtime_error("mkdtemp failed");
        state_folder = state;
        setenv("XDG_STATE_HOME", state_folder.c_str(), 1);
        std::atexit(remove_state_folder);
    }
}

Machine::~Machine() {
    std::error_code ignored;
    // Read-only folders left by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(root_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

fs::path Machine::drive(char letter) const {
    fs::path path = root_ / std::string(1, letter);
    fs::create_directories(path);
    return path;
}

void Machine::write(char letter, const std::string& relative, const std::string& content) const {
    fs::path path = drive(letter) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
}

std::string read_host_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_host_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> read_host_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Machine::read(char letter, const std::string& relative) const {
    return read_host_file(drive(letter) / relative);
}

bool Machine::exists(char letter, const std::string& relative) const {
    return fs::exists(drive(letter) / relative);
}

void Machine::make_boot_disk(char letter) const {
    write(letter, "IO.SYS", "");
    write(letter, "MSDOS.SYS", "");
}

std::vector<Screen> read_screen_record(const fs::path& path) {
    std::vector<Screen> screens;
    std::string text = read_host_file(path);
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);  // a line being written
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Screen screen;
        if (std::sscanf(line.c_str(), "@@ screen %d cursor %d %d", &screen.number, &screen.cursor_row,
                        &screen.cursor_column) != 3)
            continue;
        for (int i = 0; i < 25 && std::getline(in, line); ++i) screen.rows.push_back(line);
        if (screen.rows.size() == 25) screens.push_back(std::move(screen));
    }
    return screens;
}

int run_program(const std::vector<std::string>& argv, std::string& output,
                const std::string& standard_input) {
    char input_template[] = "/tmp/minstall-in-XXXXXX";
    char output_template[] = "/tmp/minstall-out-XXXXXX";
    int input_fd = mkstemp(input_template);
    int output_fd = mkstemp(output_template);
    if (input_fd < 0 || output_fd < 0) return -1;
    if (write(input_fd, standard_input.data(), standard_input.size()) < 0) return -1;
    lseek(input_fd, 0, SEEK_SET);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        waitpid(pid, &status, 0);
        status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(input_fd);
    close(output_fd);
    std::ifstream in(output_template, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    output = text.str();
    unlink(input_template);
    unlink(output_template);
    return status;
}

RunResult run_minstall(const Machine& machine, const std::vector<std::string>& arguments,
                       const std::string& keys) {
    static int run_number = 0;
    ++run_number;
    fs::path keys_path = machine.root() / ("keys-" + std::to_string(run_number) + ".txt");
    fs::path screen_path = machine.root() / ("screen-" + std::to_string(run_number) + ".txt");
    {
        std::ofstream out(keys_path);
        out << keys;
    }
    std::vector<std::string> argv = {MINSTALL_BINARY, "--keys", keys_path.string(), "--screen",
                                     screen_path.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunResult result;
    result.status = run_program(argv, result.error_output);
    result.screens = read_screen_record(screen_path);
    return result;
}

std::string side_by_side(const std::vector<std::string>& expected, const Screen& actual) {
    std::ostringstream out;
    out << "expected" << std::string(74, ' ') << "| actual\n";
    for (std::size_t i = 0; i < 25; ++i) {
        std::string left = i < expected.size() ? expected[i] : "";
        std::string right = i < actual.rows.size() ? actual.rows[i] : "";
        out << (left == right ? "  " : "! ") << left;
        // Pad by code points so that box drawing lines stay aligned.
        std::size_t width = 0;
        for (unsigned char c : left) width += (c & 0xC0) != 0x80;
        out << std::string(width < 80 ? 80 - width : 0, ' ') << "| " << right << "\n";
    }
    return out.str();
}

int start_minstall(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {MINSTALL_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

long whole_run_microseconds(const std::vector<std::string>& arguments) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = start_minstall(arguments);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
}

int run_and_kill(const std::vector<std::string>& arguments, const fs::path& log, bool once_log_begins,
                  long microseconds) {
    const pid_t pid = start_minstall(arguments);
    if (pid <= 0) return -1;
    int status = 0;
    bool ended = false;
    if (once_log_begins) {
        // However long runs take here: the kill falls once the run has begun writing.
        while (!fs::exists(log) && !ended) ended = waitpid(pid, &status, WNOHANG) == pid;
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return ended ? 1 : 0;
}

}  // namespace testing_support
