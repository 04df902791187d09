// The start-up sections of a DOSBox configuration as DOS files, and new content of those
// files folded back: only the changed and added lines differ, added PATH lines go where
// DOSBox runs them after its drives are mounted.
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/run/dosbox_startup_files.h"
#include "support/machine_fixture.h"
#include "support/run.h"

namespace {

using dosbox_conf::fold_section;
using dosbox_conf::section_file;

const std::string path_line = "PATH=C:\\MIVRA\\BIN;%PATH%";

// What the review appends to AUTOEXEC.BAT: a line end, the PATH statement, a Ctrl-Z.
std::string with_path(const std::string& file) { return file + "\r\n" + path_line + "\r\n\x1a"; }

TEST(DosboxStartupFiles, SectionsAreTheLinesDosboxRuns) {
    const std::string conf =
        "[sdl]\nfullscreen=false\n[autoexec]\n# a comment\n  mount c ~/dos  \n\n%also a comment\nc:\n"
        "[cpu]\ncycles=max\n[AUTOEXEC]\r\nmivra\r\n";
    EXPECT_EQ(section_file(conf, "autoexec"), "mount c ~/dos\r\nc:\r\nmivra\r\n");
    EXPECT_EQ(section_file(conf, "config"), std::nullopt);
    EXPECT_EQ(section_file("[autoexec]\n", "autoexec"), "");
    // A line holding a Ctrl-Z would end the DOS file there: it is not shown, and stays.
    const std::string with_ctrl_z = "[autoexec]\nmount c dos\necho a\x1a b\nc:\n";
    const std::string file = section_file(with_ctrl_z, "autoexec").value();
    EXPECT_EQ(file, "mount c dos\r\nc:\r\n");
    EXPECT_EQ(fold_section(with_ctrl_z, "autoexec", "mount c dos\r\nPATH=C:\\X\r\nc:\r\n\x1a"),
              "[autoexec]\nmount c dos\necho a\x1a b\nPATH=C:\\X\nc:\n");
}

TEST(DosboxStartupFiles, AddedPathGoesAfterTheMountAndPathLines) {
    struct Case {
        std::string conf, folded;
    };
    const std::vector<Case> cases = {
        // After the last mount line, before the commands that use the drives.
        {"[autoexec]\nmount c ~/dos\nimgmount a d1.img -t floppy\nc:\ncd games\nexit\n",
         "[autoexec]\nmount c ~/dos\nimgmount a d1.img -t floppy\n" + path_line + "\nc:\ncd games\nexit\n"},
        // After a later PATH statement, which would otherwise set the path without it.
        {"[autoexec]\r\n@mount c dos\r\n@SET PATH=Z:\\;C:\\DOS\r\nc:\r\n[mixer]\r\nrate=44100\r\n",
         "[autoexec]\r\n@mount c dos\r\n@SET PATH=Z:\\;C:\\DOS\r\n" + path_line + "\r\nc:\r\n[mixer]\r\nrate=44100\r\n"},
        // "SET PATH =" names another variable (PATH and a blank), so it is no PATH line.
        {"[autoexec]\nmount c dos\nset path =c:\\old\nc:\n",
         "[autoexec]\nmount c dos\n" + path_line + "\nset path =c:\\old\nc:\n"},
        // Neither: first in the section; comments and blank lines stay as they were.
        {"# header\n[autoexec]\n# my lines\n\n@echo off\nc:\n",
         "# header\n[autoexec]\n# my lines\n\n" + path_line + "\n@echo off\nc:\n"},
        // Of two [autoexec] sections, after the mount line of the second.
        {"[autoexec]\nmount c dos\n[cpu]\ncycles=max\n[autoexec]\nmount a fl\n",
         "[autoexec]\nmount c dos\n[cpu]\ncycles=max\n[autoexec]\nmount a fl\n" + path_line + "\n"},
        // A last line without a line end gets one.
        {"[autoexec]\nmount c dos", "[autoexec]\nmount c dos\n" + path_line + "\n"},
        // An empty section, and none at all.
        {"[autoexec]\n[cpu]\ncore=auto\n", "[autoexec]\n" + path_line + "\n[cpu]\ncore=auto\n"},
        {"[cpu]\r\ncore=auto", "[cpu]\r\ncore=auto\r\n[autoexec]\r\n" + path_line + "\r\n"},
    };
    for (const Case& c : cases) {
        const std::string file = section_file(c.conf, "autoexec").value_or("");
        EXPECT_EQ(fold_section(c.conf, "autoexec", with_path(file)), c.folded) << c.conf;
        // Unchanged content changes nothing.
        EXPECT_EQ(fold_section(c.conf, "autoexec", file + "\x1a"), c.conf) << c.conf;
    }
}

TEST(DosboxStartupFiles, ChangedLinesTakeTheirPlacesInConfig) {
    const std::string conf = "[config]\nrem my settings\n  files=20  \nlastdrive=z\n[autoexec]\nmount c dos\n";
    const std::string file = section_file(conf, "config").value();
    ASSERT_EQ(file, "rem my settings\r\nfiles=20\r\nlastdrive=z\r\n");
    EXPECT_EQ(fold_section(conf, "config", "rem my settings\r\nfiles=99\r\nlastdrive=z\r\n\x1a"),
              "[config]\nrem my settings\nfiles=99\nlastdrive=z\n[autoexec]\nmount c dos\n");
    // An added FILES line ends the section.
    EXPECT_EQ(fold_section("[config]\nlastdrive=z\n\n[autoexec]\n", "config", "lastdrive=z\r\nFILES=99\r\n\x1a"),
              "[config]\nlastdrive=z\nFILES=99\n\n[autoexec]\n");
}

// A configuration that changed on the host after the run showed its sections keeps that
// change: the new AUTOEXEC.BAT is refused, no backup is made, and the file stays as it is.
namespace fs = std::filesystem;
class DosboxStartupFilesRun : public testing_support::MachineTest {};

TEST_F(DosboxStartupFilesRun, AConfigurationChangedMeanwhileIsLeftAsItIs) {
    const fs::path conf = machine_.root() / "dosbox.conf";
    const std::string shown = "[autoexec]\nmount c dos\n";
    testing_support::write_host_file(conf, shown);
    std::string error;
    ASSERT_EQ(dosbox_conf::show_startup_files(conf.string(), shown, false, error), 0) << error;
    const std::string edited = shown + "echo mine\n";
    testing_support::write_host_file(conf, edited);
    ASSERT_GT(write_dos("Z:\\AUTOEXEC.$$$", "mount c dos\r\n" + path_line + "\r\n"), 0);
    EXPECT_EQ(dos_replace("Z:\\AUTOEXEC.$$$", "Z:\\AUTOEXEC.BAT"), -1);
    EXPECT_EQ(testing_support::read_host_file(conf), edited);
    EXPECT_FALSE(fs::exists(conf.string() + ".OLD"));
}

}  // namespace
