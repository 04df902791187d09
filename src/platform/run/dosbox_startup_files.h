// The start-up files of a DOSBox PC: its configuration's [autoexec] section is its
// AUTOEXEC.BAT (DOSBox shows it as Z:\AUTOEXEC.BAT), and DOSBox-X's [config] section its
// CONFIG.SYS. They are shown to DOS as files of drive Z, the boot drive that the PC reports;
// a file there that takes new content writes it back into the configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dosbox_conf {

// The DOS text of a section: each line of every section of that name (DOSBox joins them)
// that DOSBox passes on, trimmed, ended by CR LF; blank lines, comments (# or %) and lines
// holding a Ctrl-Z are not among them. Nothing when the configuration has no such section.
std::optional<std::string> section_file(std::string_view conf, std::string_view section);

// The configuration with new_file (DOS text, read up to its first Ctrl-Z) as the section's
// lines: lines of the old file that the new one keeps stay byte for byte, the lines it
// changes take the changed lines' places, and lines added at the end of [autoexec] go after
// its last mount, imgmount or PATH line, so that they run once the drives exist and after
// every earlier PATH. A section that is not there is added at the end. Every other line,
// comment and section stays as it was.
std::string fold_section(std::string_view conf, std::string_view section, std::string_view new_file);

// Shows the sections of the configuration at path (whose text is conf) on drive Z, each
// change written back into the file in one step with a numbered backup of the file beside
// it, and reports Z as the boot drive; config_sys: the DOSBox that wrote it reads a
// [config] section (DOSBox-X). 0, or 2 with a message in error.
int show_startup_files(const std::string& path, std::string_view conf, bool config_sys, std::string& error);
// The configuration whose start-up sections drive Z shows ("" when none does).
const std::string& shown_configuration();
// The folder behind drive Z removed (at the end of the run, and for a fresh machine).
void forget_startup_files();

}  // namespace dosbox_conf
