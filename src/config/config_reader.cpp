// Reading the current values of an existing CONFIG.MIV as the defaults of the questions.
#include <string>

#include "config/config.h"
#include "console/console.h"
#include "startup/startup.h"

namespace {

// Ties a setting name to the caller's string that receives its value, cut to limit characters.
struct RecognisedName {
    std::string_view name;
    std::string* text;
    std::size_t limit;
};

}  // namespace

int read_configuration(std::string_view directory, std::string& home, std::string& work_areas,
                       std::string& indexes, std::string& country_name) {
    std::string path = std::string(directory) + "\\CONFIG.MIV";
    // With no file the four texts stay as the caller passed them, and the result still counts as
    // success.
    if (!dos_exists(path)) return 1;
    TextFile* file = text_open(path, "r");
    if (!file) {
        dos_printf("Error opening file: %s\n", path.c_str());
        press_any_key();
        return 0;
    }
    dos_printf("Using values from: %s\n", path.c_str());

    const RecognisedName names[] = {
        {"MIVRAHOME", &home, home_text_limit},
        {"MAXWORKAREAS", &work_areas, work_area_digits},
        {"MAXINDEXES", &indexes, index_digits},
        {"*Country", &country_name, country_name_limit},
    };
    split_text_lines(file, [&](const TextLine& piece) {
        // A line too long for the format is no setting of it.
        if (piece.more || piece.continued) return;
        std::string_view line = piece.text;
        std::size_t equals = line.find('=');
        // Lines that begin with an asterisk are not skipped as comments, because the country
        // itself is stored under *Country.
        if (equals == std::string_view::npos) return;
        std::string_view key = setting_key(line);
        // The four-character minimum keeps the two MAX names apart: MAXW and MAXI each fit one
        // row. When a setting occurs on several lines, the last one overwrites the earlier values.
        for (const RecognisedName& recognised : names) {
            if (!key_names(key, recognised.name)) continue;
            *recognised.text = std::string(setting_value(line, equals).substr(0, recognised.limit));
            break;
        }
    });
    text_close(file);
    return 1;
}
