// Customising the product configuration file CONFIG.MIV: the dialogue, the reader and the
// writer, the country standards and the questions they ask.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// ----- The customisation dialogue (customize.cpp) -----
void customize_configuration();

// ----- Country standards (country.cpp) -----
struct CountryStandard {
    char name[16];         // shown in the menu and written as *Country
    char date_format[9];   // written as DATE
    char mark;             // date separator, written as MARK
    char currency[6];      // symbol, written in double quotes as the first CURRENCY
    char currency_side;    // 'L' symbol before the amount, 'R' after
    char separator;        // thousands separator, written as SEPARATOR
    char point;            // decimal point, written as POINT
};
constexpr int country_count = 17;
// Rows 1 to 17 of the menu are entries 0 to 16.
extern const std::array<CountryStandard, country_count> country_standards;
constexpr int default_country = 17;  // U.S.A.

// The menu number whose name equals the text, ignoring case; 17 when none does.
int country_number(std::string_view name);
// Asks for a country number; country carries the default in and the choice out.
void ask_country(int& country);

// ----- Work areas, indexes and snow (limit_questions.cpp) -----
enum class AdapterKind { mda, cga, other };
AdapterKind display_adapter_kind();
constexpr std::size_t work_area_digits = 2;
constexpr std::size_t index_digits = 3;
// Value of a digits field of the given width: right-aligned, a non-digit counts 0.
int field_value(std::string text, std::size_t digits);
// The defaults offered for a text read from CONFIG.MIV: out-of-range texts become 10 and 7.
void choose_work_area_default(std::string& text);
void choose_index_default(std::string& text);
int ask_work_areas(std::string& text);  // 10 to 30
int ask_indexes(std::string& text);     // 7 to 100
// The visible snow test and its question: 1 when snow is to be eliminated.
int test_for_snow(AdapterKind adapter);

// ----- Where CONFIG.MIV and the product live (directory_questions.cpp) -----
constexpr std::size_t config_directory_limit = 67;  // width of the entry field
constexpr std::size_t current_directory_limit = 48; // longest current-directory default
void ask_configuration_directory(std::string& directory);
// home holds the MIVRAHOME value read from CONFIG.MIV (or is empty) and gets the answer.
void ask_home_directory(std::string& home);
// The current drive and directory, cut back to an enclosing directory of at most limit
// characters when it is longer.
std::string current_directory_default(std::size_t limit);

// ----- The CONFIG.MIV line format (config_line.cpp) -----
constexpr std::size_t config_line_limit = 1023;  // longer lines are copied, never read
constexpr std::size_t setting_name_limit = 12;
constexpr std::size_t setting_value_limit = 80;
constexpr std::size_t min_key_length = 4;
constexpr std::string_view stamp_prefix = "* Modified by MINSTALL on ";
constexpr std::size_t stamp_compare_length = 24;

// A setting line's key: from the first non-white-space character to the first space or
// equals sign after it (a tab belongs to the key).
std::string_view setting_key(std::string_view line);
// The text after the first equals sign with spaces removed at both ends.
std::string_view setting_value(std::string_view line, std::size_t equals);
// The key names the setting: at least 4 characters and, ignoring case, the name or its
// first characters.
bool key_names(std::string_view key, std::string_view name);
bool is_stamp_line(std::string_view line);
// A CURRENCY value that gives the symbol's side: LEFT, or the first characters of RIGHT.
bool is_currency_position(std::string_view value);

// ----- Reading CONFIG.MIV (config_reader.cpp) -----
constexpr std::size_t home_text_limit = 49;
constexpr std::size_t country_name_limit = 15;
// Fills the four texts from an existing CONFIG.MIV in directory; 1 when it was read or does
// not exist, 0 when it exists but does not open.
int read_configuration(std::string_view directory, std::string& home, std::string& work_areas,
                       std::string& indexes, std::string& country_name);

// ----- Rewriting CONFIG.MIV (config_writer.cpp) -----
struct ConfigSetting {
    std::string name;   // empty: not used
    std::string value;
    char pending = 'N'; // 'Y' still to be written
};
constexpr int setting_count = 11;
using ConfigSettings = std::array<ConfigSetting, setting_count>;
constexpr int currency_symbol_setting = 7;
constexpr int currency_position_setting = 8;
constexpr std::string_view generator_key_line = "SHIFT-F2=\"DO _MIVRAHOME + '\\BIN\\FLINE';\"";
constexpr std::string_view report_writer_key_line = "SHIFT-F3=\"DO _MIVRAHOME + '\\BIN\\KO';\"";

ConfigSettings build_settings(AdapterKind adapter, int eliminate_snow, int work_areas,
                              int indexes, int country);
// 1 when the setting line (key, line, first equals sign) belongs to settings[index].
int match_setting(std::string_view key, std::string_view line, std::size_t equals,
                  const ConfigSettings& settings, int index);
// Writes the choices into directory\CONFIG.MIV; 1 when the file changed.
int rewrite_configuration(std::string_view directory, AdapterKind adapter, int eliminate_snow,
                          int work_areas, int indexes, int country);
