// Building distribution sets of diskette folders for the installation tests.
#include "support/distribution_set.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

struct Format {
    const char* name;
    std::uint32_t capacity;
    const char* type;
};
constexpr Format formats[] = {{"360K", 362496, "360"},
                              {"720K", 730112, "720"},
                              {"1.2M", 1213952, "12M"},
                              {"1.44M", 1457664, "14M"}};

const Format& find_format(const std::string& name) {
    for (const auto& format : formats)
        if (name == format.name) return format;
    throw std::invalid_argument("no such diskette format: " + name);
}

la_ssize_t append_output(struct archive*, void* data, const void* buffer, size_t length) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

// Contents that do not compress to nothing, so that archives have some size.
std::string varied_text(const std::string& seed, std::size_t length) {
    std::string text;
    std::uint32_t state = 2166136261u;
    for (char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    while (text.size() < length) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>('A' + (state >> 16) % 26);
        if (text.size() % 64 == 0) text += "\r\n";
    }
    return text;
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

}  // namespace

Files demo_files(int row) {
    switch (row) {
    case system_row:
        return {{"BIN/MIVRA.EXE", varied_text("mivra", 6000)},
                {"BIN/MIVRA.OVL", varied_text("overlay", 3000)}};
    case help_row:
        return {{"BIN/MIVRA.HLF", varied_text("hlf", 2000)},
                {"BIN/MIVRA.HLT", varied_text("hlt", 2000)},
                {"BIN/MIVRA.HLX", varied_text("hlx", 500)}};
    case example_row:
        return {{"EXAMPLE/CUSTOMER.DBF", varied_text("customer", 1500)},
                {"EXAMPLE/README.TXT", "Example files.\r\n"}};
    case report_writer_row:
        return {{"BIN/KO.PRG", varied_text("ko", 1500)},
                {"BIN/KOSETUP.EXE", varied_text("kosetup", 2500)}};
    default:
        return {{"BIN/FLINE.PRG", varied_text("fline", 2500)}};
    }
}

std::string make_archive(const Files& files) {
    std::string zip;
    struct archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_open(writer, &zip, nullptr, append_output, nullptr);
    for (const auto& [path, content] : files) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, path.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_mtime(entry, 946684800, 0);  // 2000-01-01
        archive_write_header(writer, entry);
        archive_write_data(writer, content.data(), content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return "MZ self-extracting archive stub\r\n" + std::string(30, '\0') + zip;
}

std::string diskette_drive(const fs::path& folder, const std::string& label,
                           const std::string& format) {
    return "A=" + folder.string() + ",label=" + label + ",type=" + format;
}

DistributionSet make_distribution_set(const testing_support::Machine& machine,
                                      const SetOptions& options) {
    const Format& format = find_format(options.format);
    const std::uint32_t saved_capacity = disk_capacity;
    disk_capacity = format.capacity;
    plan_diskettes();
    disk_capacity = saved_capacity;

    DistributionSet set;
    unsigned last = 1;
    for (const auto& row : components)
        last = std::max<unsigned>(last, row.first_diskette + row.diskette_count - 1u);
    const fs::path base = machine.root() / ("set-" + std::string(format.type));
    for (unsigned n = 1; n <= last; ++n) {
        set.diskettes.push_back(base / ("DISK" + std::to_string(n)));
        fs::create_directories(set.diskettes.back());
    }
    write_file(set.diskettes[0] / "OXINST.EXE", options.installer);

    for (int i = 0; i < component_count; ++i) {
        const Component& row = components[i];
        set.contents[i] = options.contents[i].empty() ? demo_files(i) : options.contents[i];
        const std::string archive = make_archive(set.contents[i]);
        // Equal cuts; the last piece takes what is left.
        const std::size_t cut = archive.size() / row.diskette_count;
        for (unsigned k = 1; k <= row.diskette_count; ++k) {
            const std::size_t from = (k - 1) * cut;
            const std::size_t length = k == row.diskette_count ? archive.size() - from : cut;
            const std::string name =
                std::string(row.code) + "ZIP.00" + static_cast<char>('0' + k);
            write_file(set.diskettes[row.first_diskette + k - 2] / name,
                       archive.substr(from, length));
        }
    }
    for (unsigned n = 1; n <= last; ++n) {
        set.drive_options.push_back("--drive");
        set.drive_options.push_back(diskette_drive(
            set.diskettes[n - 1], "MV" + std::string(format.type) + "-OX-" + std::to_string(n),
            options.format));
    }
    return set;
}

}  // namespace testing_support
