// The end of a run's drives: what the run wrote into hard-disk images checked and
// committed (at the disk reset, else at the end), why a commit lost changes, the notices of
// logs found beside images, and every drive forgotten for a fresh machine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/dos/drives.h"
#include "platform/dos/files.h"
#include "platform/dos/text_stream.h"
#include "platform/media/fat_volume.h"
#include "platform/media/host_folder.h"

namespace {

std::vector<std::string> notices_of_images;  // see machine::image_notices
std::vector<std::string> folders_of_notices;  // the folders ("DIR/") of the paths those name
// Why a commit lost changes, told on standard error at the end (the terminal is the
// program's until then); and whether any commit of the run lost them.
std::vector<std::string> commit_failures;
bool changes_lost = false;

}  // namespace

using namespace dos;

namespace machine {

void reset_drives() {
    close_all_files();
    commit_images();
    tell_commit_failures();
    changes_lost = false;
    notices_of_images.clear();
    folders_of_notices.clear();
    forget_host_directories();
    forget_changers();
    forget_drives();
}

void close_all_files() {
    close_all_streams();
    close_all_handles();
}

bool commit_images() {
    // Every volume of an image is checked before its store commits, for volumes of one
    // image share one store and one commit. C, whose start-up files may name the others,
    // comes last, in the order of one image's steps and of the images: nothing names what
    // is not there yet. A store already committed is left as it is.
    std::vector<std::size_t> order;
    for (std::size_t index = 0; index < drives.size(); ++index)
        if (index != 2) order.push_back(index);
    if (drives.size() > 2) order.push_back(2);
    for (std::size_t index : order)
        for (auto& medium : drives[index].media)
            if (medium.volume) check_before_commit(*medium.volume);
    for (std::size_t index : order)
        for (auto& medium : drives[index].media) {
            if (!medium.volume) continue;
            std::string why;
            StoreEnd end = finish_store(*medium.volume->store, why);
            const std::string drive = "minstall: " + medium.told_as + ": ";
            if (end == StoreEnd::lost) commit_failures.push_back(drive + why + "; the image keeps none of this run's changes");
            if (end == StoreEnd::unfinished) commit_failures.push_back(drive + why);
            if (end == StoreEnd::lost || end == StoreEnd::unfinished) changes_lost = true;
        }
    return !changes_lost;
}

void tell_commit_failures() {
    for (const std::string& line : commit_failures) std::fprintf(stderr, "%s\n", line.c_str());
    commit_failures.clear();
}

const std::vector<std::string>& image_notices() { return notices_of_images; }

std::string image_notices_in_brief() {
    // A folder within another goes after it.
    std::vector<std::string> folders = folders_of_notices;
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string text;
    for (const std::string& notice : notices_of_images) {
        std::string line = notice.starts_with("minstall: ") ? notice.substr(10) : notice;
        for (const std::string& folder : folders)
            for (std::size_t at = line.find(folder); at != std::string::npos; at = line.find(folder, at)) line.erase(at, folder.size());
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

void take_image_notices(std::string_view told_as, const std::string& image_path) {
    if (media::store_notices.empty()) return;
    for (const std::string& notice : media::store_notices)
        notices_of_images.push_back("minstall: " + std::string(told_as) + ": " + notice);
    media::store_notices.clear();
    // The notices name the image as given and its log beside the file the path leads to.
    char* real = realpath(image_path.c_str(), nullptr);
    for (const std::string& path : {image_path, std::string(real ? real : "")})
        if (const std::size_t slash = path.rfind('/'); slash != std::string::npos) folders_of_notices.push_back(path.substr(0, slash + 1));
    free(real);
}

}  // namespace machine

int dos_disk_reset() {
    dos::flush_all_streams();
    return machine::commit_images() ? 0 : -1;
}
