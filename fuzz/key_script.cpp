// Fuzz target: the key-script parser. Every event it gives is one the keyboard can deliver;
// a script parses to the same events written out again, and line by line as a whole.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/run/key_script.h"
#include "scratch_machine.h"

using machine::KeyEvent;
using fuzz_support::require;

namespace {

constexpr std::size_t input_limit = 4096;
// Repeat counts multiply the events of their token; beyond this many the input is left
// out, so that a run measures the parser and not the host's memory.
constexpr std::uint64_t event_limit = 1u << 16;

constexpr std::string_view key_names[] = {
    "Enter", "Esc",  "Tab", "Backspace", "Space", "Up", "Down", "Left", "Right", "Home",
    "End",   "PgUp", "PgDn", "Ins",      "Del",   "F1", "F2",   "F3",   "F4",    "F5",
    "F6",    "F7",   "F8",  "F9",        "F10",   "F11", "F12",
};

bool same(const KeyEvent& a, const KeyEvent& b) {
    return a.kind == b.kind && a.code == b.code && a.drive == b.drive && a.number == b.number;
}
bool same(const std::vector<KeyEvent>& a, const std::vector<KeyEvent>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

// A bound on the events the text can give: each repeated token at most its length times.
std::uint64_t events_bound(std::string_view text) {
    std::uint64_t bound = text.size();
    std::size_t token_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') token_start = i + 1;
        if (text[i] != '*') continue;
        std::uint64_t count = 0;
        for (std::size_t j = i + 1; j < text.size() && j <= i + 7 && text[j] >= '0' && text[j] <= '9'; ++j)
            count = count * 10 + static_cast<std::uint64_t>(text[j] - '0');
        bound += count * (i - token_start + 1);
    }
    return bound;
}

// The name of a named key's code, or empty; the names are parsed once.
std::string named(int code) {
    static const std::map<int, std::string> names = [] {
        std::map<int, std::string> found;
        for (std::string_view name : key_names) {
            std::vector<KeyEvent> one;
            std::string error;
            if (machine::parse_key_script(name, one, error) == 0 && one.size() == 1)
                found.emplace(one[0].code, std::string(name));
        }
        return found;
    }();
    const auto it = names.find(code);
    return it == names.end() ? "" : it->second;
}

// The events written as a script once more.
std::string render(const std::vector<KeyEvent>& events) {
    std::string script;
    for (const KeyEvent& event : events) {
        switch (event.kind) {
        case KeyEvent::key:
            if (event.code >= 32 && event.code <= 126) {
                script += '"';
                if (event.code == '"' || event.code == '\\') script += '\\';
                script += static_cast<char>(event.code);
                script += '"';
            } else if (event.code >= 1 && event.code <= 26) {
                script += "Ctrl-";
                script += static_cast<char>('A' + event.code - 1);
            } else {
                const std::string name = named(event.code);
                require(!name.empty(), "a key event has a code no token gives");
                script += name;
            }
            break;
        case KeyEvent::brk:
            script += "Break";
            break;
        case KeyEvent::swap:
            script += std::string("Swap:") + event.drive;
            break;
        case KeyEvent::eject:
            script += std::string("Eject:") + event.drive;
            break;
        case KeyEvent::insert:
            script += std::string("Insert:") + event.drive + "=" + std::to_string(event.number);
            break;
        }
        script += ' ';
    }
    return script;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > input_limit) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (events_bound(text) > event_limit) return 0;

    std::vector<KeyEvent> events;
    std::string error;
    const int result = machine::parse_key_script(text, events, error);
    require(result == 0 || result == 2, "the parser gives 0 or 2");
    if (result == 2) {
        require(error.starts_with("minstall: key script line "), "a parse error names its line");
        return 0;
    }
    require(error.empty(), "a script that parses leaves no error");
    for (const KeyEvent& event : events) {
        if (event.kind == KeyEvent::key)
            require((event.code >= 1 && event.code <= 255) || event.code > 0x100, "a key code is 1..255 or extended");
        else if (event.kind != KeyEvent::brk)
            require(event.drive >= 'A' && event.drive <= 'Z', "a media token names a drive letter");
        if (event.kind == KeyEvent::insert) require(event.number >= 1 && event.number <= 9999, "a medium number");
    }

    // Written out again, the events parse to themselves.
    std::vector<KeyEvent> again;
    require(machine::parse_key_script(render(events), again, error) == 0, "rendered events parse");
    require(same(events, again), "rendered events parse to the same events");

    // Lines are independent: the script is the events of its lines one after another.
    std::vector<KeyEvent> by_lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::vector<KeyEvent> line_events;
        require(machine::parse_key_script(text.substr(start, end - start), line_events, error) == 0,
                "every line of a script that parses parses");
        by_lines.insert(by_lines.end(), line_events.begin(), line_events.end());
        start = end + 1;
    }
    require(same(events, by_lines), "a script gives the events of its lines in order");
    return 0;
}
