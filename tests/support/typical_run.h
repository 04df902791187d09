// What the installation runs of the tests share: the key script of the component questions,
// the typical run's keys, and the start-up files of the PC before and after its review.
#pragma once

#include <string>

namespace testing_support {

// The introduction's pause and the five component questions: "y" keeps the default Yes.
inline std::string choose(const std::string& answers) {
    std::string keys = "Enter ";
    for (char answer : answers) keys += answer == 'y' ? "Enter " : "\"n\" Enter ";
    return keys;
}

// The whole typical run: every component, three diskettes, both start-up files changed, and
// the configuration questions answered with their defaults.
inline const std::string typical_keys = choose("yyyyy") + "Enter Enter Swap:A Enter Swap:A Enter Enter*40";

// CONFIG.SYS before the run, and as the review leaves it; AUTOEXEC.BAT before the run.
inline const std::string old_config = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=20\r\n";
inline const std::string new_config = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=99\r\n\x1a";
inline const std::string old_autoexec = "@ECHO OFF\r\nPATH=C:\\DOS\r\n";

}  // namespace testing_support
