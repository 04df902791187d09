// Fuzz target: CONFIG.MIV read, then rewritten with choices, then rewritten once more with
// the same choices. The reader's texts fit their fields; a rewrite that fails leaves the
// file as it was; one that succeeds keeps the original as the backup and reads back as
// the choices; the second rewrite changes nothing.
//
// Input: a byte of flags (no file, free space, adapter, snow, the two function-key lines),
// the work areas, the indexes and the country, then the file's bytes.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "config/config.h"
#include "console/console.h"
#include "platform/run/host_setup.h"
#include "scratch_machine.h"

using namespace fuzz_support;

namespace {

constexpr std::size_t input_limit = 16384;
const std::string directory = "C:\\MIVRA";

enum Flag : unsigned {
    no_file = 1,
    free_mask = 6,  // 0 unlimited, 2 none free, 4 a little, 6 room for a copy or so
    adapter_mask = 24,
    eliminate_snow = 32,
    generator = 64,
    report_writer = 128,
};

// The longest line of the bytes up to the first Ctrl-Z (CR LF ends a line as LF does).
std::size_t longest_line(std::string_view bytes) {
    bytes = text_bytes(bytes);
    std::size_t longest = 0, length = 0;
    for (char c : bytes) {
        length = c == '\n' ? 0 : length + 1;
        if (length > longest) longest = length;
    }
    return longest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > input_limit) return 0;
    const unsigned flags = data[0];
    const int work_areas = 10 + data[1] % 21;
    const int indexes = 7 + data[2] % 94;
    const int country = 1 + data[3] % country_count;
    std::optional<std::string> original;
    if (!(flags & no_file)) original = std::string(reinterpret_cast<const char*>(data + 4), size - 4);

    const fs::path c = fresh_folder("C");
    const fs::path mivra = c / "MIVRA";
    fs::create_directories(mivra);
    if (original) write_host_file(mivra / "CONFIG.MIV", *original);
    const std::size_t file_bytes = original ? original->size() : 0;
    std::string free;
    switch (flags & free_mask) {
    case 2: free = ",free=0"; break;
    case 4: free = ",free=" + std::to_string(file_bytes / 2 + 100); break;
    case 6: free = ",free=" + std::to_string(file_bytes + 600); break;
    }
    start_machine({"C=" + c.string() + free}, 'C', "Enter*40");
    home_dir = directory;
    install_generator = (flags & generator) ? 1 : 0;
    install_report_writer = (flags & report_writer) ? 1 : 0;
    const AdapterKind adapters[] = {AdapterKind::other, AdapterKind::mda, AdapterKind::cga, AdapterKind::other};
    const AdapterKind adapter = adapters[(flags & adapter_mask) >> 3];
    const int snow = (flags & eliminate_snow) ? 1 : 0;

    std::string home, work_text, index_text, country_name;
    require(read_configuration(directory, home, work_text, index_text, country_name) == 1, "CONFIG.MIV is read");
    require(home.size() <= home_text_limit && work_text.size() <= work_area_digits &&
                index_text.size() <= index_digits && country_name.size() <= country_name_limit,
            "what is read fits its field");
    choose_work_area_default(work_text);
    choose_index_default(index_text);
    const int work_default = field_value(work_text, work_area_digits);
    const int index_default = field_value(index_text, index_digits);
    require(work_default >= 10 && work_default <= 30, "the work-area default is in range");
    require(index_default >= 7 && index_default <= 100, "the index default is in range");
    const int country_default = country_number(country_name);
    require(country_default >= 1 && country_default <= country_count, "the country default is in the menu");

    const std::set<std::string> tree_before = host_tree(mivra);
    const int first = rewrite_configuration(directory, adapter, snow, work_areas, indexes, country);
    const std::optional<std::string> result = host_file(mivra / "CONFIG.MIV");
    if (first != 1) {
        require(result == original, "a rewrite that fails leaves CONFIG.MIV as it was");
        require(host_tree(mivra) == tree_before, "a rewrite that fails leaves no other file");
        host_reset();
        return 0;
    }
    require(result.has_value(), "a rewrite leaves CONFIG.MIV");
    if (original) {
        require(host_tree(mivra) == std::set<std::string>{"CONFIG.MIV", "CONFIG.OLD"}, "the rewrite keeps one backup");
        require(read_host_file(mivra / "CONFIG.OLD") == *original, "the backup is the original");
    } else {
        require(host_tree(mivra) == std::set<std::string>{"CONFIG.MIV"}, "a new CONFIG.MIV comes alone");
    }
    // A line that the rewrite made longer than the format's is copied, never read, from then on.
    if (longest_line(*result) > config_line_limit) {
        host_reset();
        return 0;
    }

    std::string home_after, work_after, index_after, country_after;
    require(read_configuration(directory, home_after, work_after, index_after, country_after) == 1,
            "the new CONFIG.MIV is read");
    require(dos_same_text(home_after, directory), "the new CONFIG.MIV holds the home directory");
    require(work_after == std::to_string(work_areas), "the new CONFIG.MIV holds the work areas");
    require(index_after == std::to_string(indexes).substr(0, index_digits), "the new CONFIG.MIV holds the indexes");
    require(country_number(country_after) == country, "the new CONFIG.MIV holds the country");

    // A blank MARK or SEPARATOR is compared with its spaces removed, so that row's
    // settings always count as a change.
    const CountryStandard& row = country_standards[country - 1];
    if (row.mark == ' ' || row.separator == ' ') {
        host_reset();
        return 0;
    }
    install_generator = install_report_writer = 0;
    const std::set<std::string> tree_after = host_tree(mivra);
    const int second = rewrite_configuration(directory, adapter, snow, work_areas, indexes, country);
    require(second == 0, "the same choices again change nothing");
    require(host_file(mivra / "CONFIG.MIV") == result, "the same choices again leave the file as it was");
    require(host_tree(mivra) == tree_after, "the same choices again leave no backup");
    for (const auto& entry : fs::directory_iterator(scratch_root()))
        require(entry.path() == c, "nothing lands beside drive C");
    host_reset();
    return 0;
}
