// Running the installer headless against drive folders in a temporary directory, and
// reading back its screen records.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// One record of the --screen file.
struct Screen {
    int number = 0;
    int cursor_row = 0;
    int cursor_column = 0;
    std::vector<std::string> rows;  // 25 rows, UTF-8, trailing blanks removed
    std::string text() const;       // the rows joined by "\n"
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }
};

struct RunResult {
    int status = -1;
    std::vector<Screen> screens;
    std::string error_output;  // standard error
    const Screen& last() const;
    // The first screen holding needle, or nullptr.
    const Screen* find(const std::string& needle) const;
    // Every screen, one after the other, for failure messages.
    std::string dump() const;
};

// The whole content of a host file ("" when it cannot be read).
std::string read_host_file(const std::filesystem::path& path);
// Writes bytes as the whole content of a host file.
void write_host_file(const std::filesystem::path& path, const std::string& bytes);
// The whole records of a --screen file, also while a run is still writing it.
std::vector<Screen> read_screen_record(const std::filesystem::path& path);
// Its lines, line ends removed.
std::vector<std::string> read_host_lines(const std::filesystem::path& path);

// A scratch machine: one folder per drive under a temporary directory.
class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The host folder of drive letter's medium (made on first use).
    std::filesystem::path drive(char letter) const;
    void write(char letter, const std::string& relative, const std::string& content) const;
    std::string read(char letter, const std::string& relative) const;
    bool exists(char letter, const std::string& relative) const;
    // A fixed disk C with DOS boot files.
    void make_boot_disk(char letter = 'C') const;

private:
    std::filesystem::path root_;
};

// Runs the installer with these arguments (no shell involved), the key script given as
// text, and a screen record that is read back.
RunResult run_minstall(const Machine& machine, const std::vector<std::string>& arguments,
                       const std::string& keys);

// Runs any program with arguments; gives its exit status and fills output with what it
// wrote on standard output and standard error.
int run_program(const std::vector<std::string>& argv, std::string& output,
                const std::string& standard_input = "");

// True when a program of this name is found in a folder of PATH (for tests that skip
// without it).
bool on_path(const std::string& program);

// Starts the installer with these arguments without waiting for it, its standard input,
// output and error on /dev/null (for tests that kill it). The process id, or -1.
int start_minstall(const std::vector<std::string>& arguments);

// How long a whole run with these arguments takes here, for tests that kill runs inside one;
// -1 when it did not end with status 0.
long whole_run_microseconds(const std::vector<std::string>& arguments);

// Starts the installer and kills it (SIGKILL) once the file log exists (once_log_begins), or
// else after the given microseconds. 1 when the run had ended by itself before the kill, 0
// when it was killed, -1 when it could not be started.
int run_and_kill(const std::vector<std::string>& arguments, const std::filesystem::path& log, bool once_log_begins,
                  long microseconds);

// Side-by-side view of an expected and an actual screen.
std::string side_by_side(const std::vector<std::string>& expected, const Screen& actual);

}  // namespace testing_support
