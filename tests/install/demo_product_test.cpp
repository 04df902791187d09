// The demo product after installation: its assembled DOS programs are .EXE files that DOS
// loads, and under DOSBox the installed product runs, reads the CONFIG.MIV that the
// installer customised and finds it as the product does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dosbox.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::dosbox_available;
using testing_support::dosbox_missing;
using testing_support::Machine;
using testing_support::read_host_file;
using testing_support::RunResult;
using testing_support::run_minstall;
using testing_support::run_program;

const fs::path build = MINSTALL_BINARY_DIR;

// What DOS's loader needs of an .EXE file: the first fault found, or "" when DOS would
// load it and it would run inside the memory it asks for. image_bytes gets the bytes that
// the header says are loaded (header included); the rest of a file is not loaded.
std::string exe_fault(const std::string& file, std::uint32_t& image_bytes) {
    if (file.size() < 28) return "shorter than an .EXE header";
    auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(file[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 1])) << 8;
    };
    if (file[0] != 'M' || file[1] != 'Z') return "no MZ signature";
    const std::uint32_t last_page = word(2), pages = word(4), relocations = word(6);
    const std::uint32_t header_bytes = word(8) * 16, min_extra = word(10), max_extra = word(12);
    const std::uint32_t ss = word(14), sp = word(16), ip = word(20), cs = word(22);
    const std::uint32_t relocation_table = word(24);
    if (last_page > 511 || pages == 0) return "bad page counts";
    image_bytes = pages * 512 - (last_page ? 512 - last_page : 0);
    if (image_bytes > file.size()) return "the header claims more bytes than the file has";
    if (header_bytes < 28 || header_bytes >= image_bytes) return "bad header size";
    if (relocation_table < 28 || relocation_table + 4 * relocations > header_bytes)
        return "the relocation table is outside the header";
    const std::uint32_t load_bytes = image_bytes - header_bytes;
    if (cs * 16 + ip >= load_bytes) return "the entry point is outside the program";
    if (min_extra > max_extra) return "minimum memory above the maximum";
    const std::uint32_t paragraphs = (load_bytes + 15) / 16 + min_extra;
    if (sp == 0 || sp % 2 != 0 || ss * 16 + sp > paragraphs * 16)
        return "the stack is outside the memory the program asks for";
    // The PSP, the program and its memory must fit in 640 KiB of conventional memory.
    if (16 + paragraphs > 0xA000) return "needs more memory than DOS has";
    return "";
}

// Every *.EXE below folder.
std::vector<fs::path> exe_files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".EXE")
            files.push_back(entry.path());
    return files;
}

TEST(DemoPrograms, AssembledProgramsAreWholeSmallExeFiles) {
    for (const char* name : {"MIVRA.EXE", "KOSETUP.EXE"}) {
        SCOPED_TRACE(name);
        const std::string file = read_host_file(build / "demo" / "programs" / name);
        ASSERT_FALSE(file.empty()) << "not built";
        std::uint32_t image_bytes = 0;
        EXPECT_EQ(exe_fault(file, image_bytes), "");
        EXPECT_EQ(image_bytes, file.size()) << "the header must describe the whole file";
        // One segment holds code, data and stack.
        EXPECT_LT(file.size(), 65536u);
    }
    // The demo components carry the same programs.
    EXPECT_EQ(read_host_file(build / "demo" / "components" / "OX" / "BIN" / "MIVRA.EXE"),
              read_host_file(build / "demo" / "programs" / "MIVRA.EXE"));
    EXPECT_EQ(read_host_file(build / "demo" / "components" / "KOW" / "BIN" / "KOSETUP.EXE"),
              read_host_file(build / "demo" / "programs" / "KOSETUP.EXE"));
}

// Runs DOS commands in DOSBox, headless, with drive C on machine's C folder.
int run_dos(const Machine& machine, const std::vector<std::string>& commands, std::string& output) {
    return testing_support::run_dos_commands(machine.drive('C'), commands, output);
}

// The demo set, installed headless with every component, both start-up file changes and
// 25 work areas, then the product run at the DOS prompt as the final report says.
TEST(DemoProduct, InstalledProductRunsUnderDos) {
    Machine machine;
    machine.make_boot_disk();
    machine.write('C', "CONFIG.SYS", "FILES=20\r\n");
    machine.write('C', "AUTOEXEC.BAT", "@ECHO OFF\r\nPROMPT $P$G\r\nPATH=C:\\DOS\r\n");
    std::string output;
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ASSERT_EQ(run_program({(build / "make_diskettes").string(), "--output",
                           (machine.root() / "set").string(), "--format", "1.2M"},
                          output),
              0)
        << output;
    std::vector<std::string> arguments;
    for (int n = 1; n <= 3; ++n)
        arguments.insert(arguments.end(),
                         {"--drive", "A=" + (machine.root() / "set" / ("DISK" + std::to_string(n) + ".IMG")).string()});
    arguments.insert(arguments.end(), {"--drive", "C=" + machine.drive('C').string()});
    const RunResult run = run_minstall(
        machine, arguments,
        "Enter Enter*5 Enter Enter "  // introduction, five components, source and destination
        "Swap:A Enter Swap:A Enter "  // diskettes 2 and 3
        "Enter Enter Enter Enter "    // CONFIG.SYS and AUTOEXEC.BAT: yes, and their pauses
        "Enter Home \"25\" Enter "    // customise: 25 work areas
        "Enter Enter Enter");         // indexes, country, the report's pause
    ASSERT_EQ(run.status, 0) << run.dump();
    ASSERT_NE(run.find("Enter MIVRA at your DOS prompt to start Mivra Oxan."), nullptr) << run.dump();
    ASSERT_NE(machine.read('C', "MIVRA/BIN/CONFIG.MIV").find("MAXWORKAREAS=25\r\n"), std::string::npos);

    // A file DOS cannot load as a program hangs the emulator: every installed program, the
    // installer's copy among them, must be one.
    const std::vector<fs::path> programs = exe_files(machine.drive('C') / "MIVRA");
    EXPECT_EQ(programs.size(), 3u);  // MIVRA, KOSETUP, OXINST
    for (const auto& program : programs) {
        std::uint32_t image_bytes = 0;
        EXPECT_EQ(exe_fault(read_host_file(program), image_bytes), "") << program;
    }
    if (HasFailure()) return;  // DOSBox would only hang until its time is up

    if (!dosbox_available()) GTEST_SKIP() << dosbox_missing;
    ASSERT_EQ(run_dos(machine,
                      {"call C:\\AUTOEXEC.BAT", "mivra > C:\\OUT.TXT",
                       "if not errorlevel 1 echo MIVRA ended with status 0 > C:\\STATUS.TXT",
                       "kosetup >> C:\\OUT.TXT", "C:\\MIVRA\\BIN\\OXINST > C:\\OXINST.TXT"},
                      output),
              0)
        << output;
    const std::string out = machine.read('C', "OUT.TXT");
    EXPECT_EQ(out,
              "Mivra Oxan database system (demonstration program)\r\n"
              "Settings read from C:\\MIVRA\\BIN\\CONFIG.MIV:\r\n"
              "  MIVRAHOME=C:\\MIVRA\r\n"
              "  MAXWORKAREAS=25\r\n"
              "  MAXINDEXES=7\r\n"
              "  *Country=U.S.A.\r\n"
              "  DATE=AMERICAN\r\n"
              "  MARK=-\r\n"
              "  CURRENCY=\"$\"\r\n"
              "  CURRENCY=LEFT\r\n"
              "  SEPARATOR=,\r\n"
              "  POINT=.\r\n"
              "  SHIFT-F2=\"DO _MIVRAHOME + '\\BIN\\FLINE';\"\r\n"
              "  SHIFT-F3=\"DO _MIVRAHOME + '\\BIN\\KO';\"\r\n"
              "KOSETUP: Mivra Kolo Relational Report Writer is set up to run on this computer.\r\n")
        << output;
    EXPECT_EQ(machine.read('C', "STATUS.TXT"), "MIVRA ended with status 0\r\n");
    EXPECT_EQ(machine.read('C', "OXINST.TXT"), "Start MINSTALL to install Mivra Oxan.\r\n");
}

// MIVRA looks in its own directory, not the current one, then in MIVRAHOME\BIN; it shows
// setting lines only, stops at the first Ctrl-Z, and cuts a line longer than 1,023 characters.
TEST(DemoProduct, MivraFindsItsConfigurationAsTheProductDoes) {
    if (!dosbox_available()) GTEST_SKIP() << dosbox_missing;
    Machine machine;
    const std::string program = read_host_file(build / "demo" / "programs" / "MIVRA.EXE");
    machine.write('C', "PROG/MIVRA.EXE", program);
    machine.write('C', "OWN/MIVRA.EXE", program);
    machine.write('C', "OWN/CONFIG.MIV", "MAXINDEXES=9\r\n");
    const std::string long_value(1100, 'V');
    machine.write('C', "DB/BIN/CONFIG.MIV",
                  "* a comment\r\nMAXWORKAREAS=12\r\n\r\nno setting here\r\nLONG=" + long_value +
                      "\r\nLAST=without a line end\x1aMAXINDEXES=50\r\n");
    machine.write('C', "WORK/CONFIG.MIV", "MAXWORKAREAS=30\r\n");  // the current directory's
    std::string output;
    ASSERT_EQ(run_dos(machine,
                      {"cd \\WORK", "C:\\OWN\\MIVRA > C:\\OWN.TXT", "C:\\PROG\\MIVRA > C:\\NONE.TXT",
                       "set MIVRAHOME=C:\\DB\\", "C:\\PROG\\MIVRA > C:\\HOME.TXT",
                       "C:\\OWN\\MIVRA > C:\\OWNFIRST.TXT"},
                      output),
              0)
        << output;
    const std::string banner = "Mivra Oxan database system (demonstration program)\r\n";
    const std::string own = banner + "Settings read from C:\\OWN\\CONFIG.MIV:\r\n  MAXINDEXES=9\r\n";
    EXPECT_EQ(machine.read('C', "OWN.TXT"), own);
    EXPECT_EQ(machine.read('C', "OWNFIRST.TXT"), own);
    EXPECT_EQ(machine.read('C', "NONE.TXT"),
              banner + "No CONFIG.MIV was found in the program's directory or in MIVRAHOME\\BIN.\r\n");
    EXPECT_EQ(machine.read('C', "HOME.TXT"),
              banner + "Settings read from C:\\DB\\BIN\\CONFIG.MIV:\r\n  MAXWORKAREAS=12\r\n  LONG=" +
                  long_value.substr(0, 1023 - 5) + "\r\n  LAST=without a line end\r\n");
}

}  // namespace
