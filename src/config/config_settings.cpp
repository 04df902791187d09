// The eleven settings that a rewrite puts into CONFIG.MIV, and which line names which.
#include <string>

#include "config/config.h"
#include "console/console.h"

ConfigSettings build_settings(AdapterKind adapter, int eliminate_snow, int work_areas,
                              int indexes, int country) {
    // country is the menu number, 1 to 17; the array access is unchecked, so 0 or 18 would read
    // outside the table.
    const CountryStandard& row = country_standards[country - 1];
    bool snow_possible = adapter == AdapterKind::mda || adapter == AdapterKind::cga;
    // The order matters: currency_symbol_setting (7) and currency_position_setting (8) are indexes
    // into these rows, counted from 0.
    ConfigSettings settings = {{
        {"MIVRAHOME", home_dir, 'Y'},
        {snow_possible ? "RETRACE" : "", snow_possible ? (eliminate_snow ? "ON" : "OFF") : "", 'Y'},
        {"MAXWORKAREAS", std::to_string(work_areas), 'Y'},
        {"MAXINDEXES", std::to_string(indexes), 'Y'},
        {"*Country", row.name, 'Y'},
        {"DATE", row.date_format, 'Y'},
        {"MARK", std::string(1, row.mark), 'Y'},
        {"CURRENCY", "\"" + std::string(row.currency) + "\"", 'Y'},
        {"CURRENCY", row.currency_side == 'L' ? "LEFT" : "RIGHT", 'Y'},
        {"SEPARATOR", std::string(1, row.separator), 'Y'},
        {"POINT", std::string(1, row.point), 'Y'},
    }};
    for (ConfigSetting& setting : settings) {
        // An unused RETRACE row must not stay pending, or rewrite_configuration would open the
        // file for appending with no setting to add.
        if (setting.name.empty()) setting.pending = 'N';
        // Cutting here means the writer compares and writes the same shortened value.
        if (setting.value.size() > setting_value_limit) setting.value.resize(setting_value_limit);
    }
    return settings;
}

int match_setting(std::string_view key, std::string_view line, std::size_t equals,
                  const ConfigSettings& settings, int index) {
    const ConfigSetting& setting = settings[index];
    if (setting.name.empty() || key.size() < min_key_length) return 0;
    if (!key_names(key, setting.name)) return 0;
    // The two CURRENCY settings share a name: the value tells the side from the symbol.
    if (index == currency_symbol_setting || index == currency_position_setting) {
        // CURRENCY=RIGHT gives true and fits only index 8, while a quoted symbol gives false and
        // fits only index 7. The 0 for the wrong row lets the caller's loop go on to the other.
        bool position = is_currency_position(setting_value(line, equals));
        return position == (index == currency_position_setting) ? 1 : 0;
    }
    return 1;
}
