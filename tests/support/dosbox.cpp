// Running DOSBox headless for the tests.
#include "support/dosbox.h"

#include <fstream>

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
