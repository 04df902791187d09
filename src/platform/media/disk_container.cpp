// The container formats this program reads, tried in turn on an image file, and the ones it
// names and refuses.
#include "platform/media/disk_container.h"

#include <array>
#include <cstring>

#include "platform/host/byte_order.h"
#include "platform/host/host_io.h"
#include "platform/media/qcow2.h"
#include "platform/media/vdi.h"
#include "platform/media/vhd.h"
#include "platform/media/vmdk.h"

namespace media {

namespace {

struct ContainerFormat {
    // 1 a file of this format, opened; 0 not of this format; -1 of it but refused (reason).
    int (*open)(int fd, std::uint64_t file_bytes, std::span<const std::uint8_t> start, std::unique_ptr<DiskContainer>& container,
                std::string& reason);
    bool (*cut_back)(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes);
};

constexpr std::size_t start_bytes = 512;

std::string convert_hint(const std::string& what) {
    return what + ", which this program does not read; convert it to a raw image with qemu-img convert -O raw";
}

// Formats told by the first bytes of the file that no entry above reads: true, with a reason
// that names the format.
bool names_format_not_read(std::span<const std::uint8_t> start, std::uint64_t, std::string& reason) {
    if (std::memcmp(start.data(), "vhdxfile", 8) == 0) {
        reason = convert_hint("a VHDX image");
    } else if (std::memcmp(start.data(), "QED\0", 4) == 0) {
        reason = convert_hint("a QED image");
    } else {
        return false;
    }
    return true;
}

int refuse_format_not_read(int, std::uint64_t file_bytes, std::span<const std::uint8_t> start, std::unique_ptr<DiskContainer>&,
                           std::string& reason) {
    return !start.empty() && names_format_not_read(start, file_bytes, reason) ? -1 : 0;
}
bool never_cut_back(int, std::uint64_t, std::uint64_t) { return false; }

// Tried in this order: formats known by their first bytes, those refused, then the VHD.
constexpr ContainerFormat container_formats[] = {
    {open_qcow2, qcow2_cut_back},
    {open_vmdk, vmdk_cut_back},
    {open_vdi, vdi_cut_back},
    {refuse_format_not_read, never_cut_back},
    {open_vhd, vhd_cut_back},
};

}  // namespace

int open_disk_container(int fd, std::uint64_t file_bytes, std::unique_ptr<DiskContainer>& container, std::string& reason) {
    container.reset();
    std::array<std::uint8_t, start_bytes> start{};
    const bool has_start = file_bytes >= start_bytes && host_io::read_all_at(fd, 0, start);
    const std::span<const std::uint8_t> first = has_start ? std::span<const std::uint8_t>(start) : std::span<const std::uint8_t>();
    for (const ContainerFormat& format : container_formats)
        if (const int found = format.open(fd, file_bytes, first, container, reason); found != 0) return found;
    return 0;
}

bool cut_back_container(int fd, std::uint64_t file_bytes, std::uint64_t opened_bytes) {
    for (const ContainerFormat& format : container_formats)
        if (format.cut_back(fd, file_bytes, opened_bytes)) return true;
    return false;
}

}  // namespace media
