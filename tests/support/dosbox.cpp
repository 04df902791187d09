// Running DOSBox headless for the tests.
#include "support/dosbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/run.h"

namespace testing_support {

namespace fs = std::filesystem;

bool dosbox_available() { return on_path("dosbox"); }

int run_dosbox(const fs::path& folder, const std::vector<fs::path>& confs, std::string& output) {
    std::vector<std::string> argv = {"env", "-C", folder.string(), "HOME=" + folder.string(), "SDL_VIDEODRIVER=dummy",
                                     "SDL_AUDIODRIVER=dummy", "timeout", "-k", "10", "60", "dosbox"};
    for (const fs::path& conf : confs) argv.insert(argv.end(), {"-conf", conf.string()});
    return run_program(argv, output);
}

int start_dosbox(const fs::path& folder, const fs::path& conf) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // What DOSBox prints about the host's sound and MIDI stays out of the test's output.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    setenv("HOME", folder.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (chdir(folder.c_str()) == 0) execlp("dosbox", "dosbox", "-conf", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

bool wait_until_held(int pid, const fs::path& file) {
    const fs::path target = fs::canonical(file);
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (int tries = 0; tries < 300; ++tries) {
        std::error_code failed;
        for (fs::directory_iterator it(fds, failed), end; !failed && it != end; it.increment(failed))
            if (fs::read_symlink(it->path(), failed) == target) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void stop_dosbox(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int run_dos_commands(const fs::path& c, const std::vector<std::string>& commands, std::string& output) {
    const fs::path folder = fs::path(c).parent_path();
    const fs::path conf = folder / "dos-commands.conf";
    {
        std::ofstream out(conf);
        out << dosbox_quiet_settings << "[autoexec]\nmount c \"" << c.string() << "\"\nc:\n";
        for (const std::string& command : commands) out << command << "\n";
        out << "exit\n";
    }
    return run_dosbox(folder, {conf}, output);
}

}  // namespace testing_support
