// TeleDisk's advanced compression, both ways. The tree keeps its nodes in order of their
// counts, and both directions update it after every symbol in the same way, so that a
// stream reads back only through the very same steps: they are kept as the format has them.
#include "platform/media/td0_compression.h"

#include <algorithm>
#include <array>

namespace media {

namespace {

constexpr int ring_bytes = 4096;
constexpr int ring_mask = ring_bytes - 1;
constexpr int look_ahead = 60;                          // the longest match
constexpr int threshold = 2;                            // a match is longer than this
constexpr int symbols = 256 - threshold + look_ahead;   // 256 literals, then lengths 3 to 60
constexpr int nodes = symbols * 2 - 1;                  // leaves and inner nodes of the tree
constexpr int root = nodes - 1;
constexpr std::uint16_t rebuild_count = 0x8000;         // the root's count that halves every count
constexpr int first_length_symbol = 256;

// The adaptive Huffman tree. child[n] is the first of node n's two children (the second is
// child[n] + 1), or nodes + the symbol of a leaf; parent is indexed by node and, from nodes
// on, by leaf symbol. count[nodes] is a guard above every count.
struct AdaptiveTree {
    std::array<std::uint16_t, nodes + 1> count{};
    std::array<std::int16_t, nodes + symbols> parent{};
    std::array<std::int16_t, nodes> child{};

    AdaptiveTree() {
        for (int i = 0; i < symbols; ++i) {
            count[i] = 1;
            child[i] = static_cast<std::int16_t>(i + nodes);
            parent[i + nodes] = static_cast<std::int16_t>(i);
        }
        for (int i = 0, j = symbols; j <= root; i += 2, ++j) {
            count[j] = static_cast<std::uint16_t>(count[i] + count[i + 1]);
            child[j] = static_cast<std::int16_t>(i);
            parent[i] = parent[i + 1] = static_cast<std::int16_t>(j);
        }
        count[nodes] = 0xFFFF;
        parent[root] = 0;
    }

    // Every leaf's count halved, and the inner nodes built again in order of their counts.
    void rebuild() {
        int leaves = 0;
        for (int i = 0; i < nodes; ++i)
            if (child[i] >= nodes) {
                count[leaves] = static_cast<std::uint16_t>((count[i] + 1) / 2);
                child[leaves] = child[i];
                ++leaves;
            }
        for (int i = 0, j = symbols; j < nodes; i += 2, ++j) {
            const auto sum = static_cast<std::uint16_t>(count[i] + count[i + 1]);
            int k = j - 1;
            while (sum < count[k]) --k;
            ++k;
            std::move_backward(count.begin() + k, count.begin() + j, count.begin() + j + 1);
            count[k] = sum;
            std::move_backward(child.begin() + k, child.begin() + j, child.begin() + j + 1);
            child[k] = static_cast<std::int16_t>(i);
        }
        for (int i = 0; i < nodes; ++i) {
            const int k = child[i];
            if (k >= nodes) {
                parent[k] = static_cast<std::int16_t>(i);
            } else {
                parent[k] = parent[k + 1] = static_cast<std::int16_t>(i);
            }
        }
    }

    // The symbol counted once more, from its leaf up to the root, each node moved past the
    // nodes it now outnumbers.
    void update(int symbol) {
        if (count[root] == rebuild_count) rebuild();
        int c = parent[symbol + nodes];
        do {
            const auto k = ++count[c];
            int l = c + 1;
            if (k > count[l]) {
                while (k > count[++l]) {
                }
                --l;
                count[c] = count[l];
                count[l] = k;
                const int i = child[c];
                parent[i] = static_cast<std::int16_t>(l);
                if (i < nodes) parent[i + 1] = static_cast<std::int16_t>(l);
                const int j = child[l];
                child[l] = static_cast<std::int16_t>(i);
                parent[j] = static_cast<std::int16_t>(c);
                if (j < nodes) parent[j + 1] = static_cast<std::int16_t>(c);
                child[c] = static_cast<std::int16_t>(j);
                c = l;
            }
        } while ((c = parent[c]) != 0);
    }
};

// The prefix code of a match position's upper six bits: 1 code of 3 bits, 3 of 4, 8 of 5,
// 12 of 6, 24 of 7 and 16 of 8, given in order. upper and bits are read off the first eight
// bits of a code and what follows it.
struct PositionCodes {
    std::array<std::uint8_t, 64> bits{};   // of the code of each upper value
    std::array<std::uint8_t, 64> code{};   // the code, in the top bits of a byte
    std::array<std::uint8_t, 256> upper{}; // of a byte that begins with its code
    std::array<std::uint8_t, 256> upper_bits{};
};
constexpr PositionCodes make_position_codes() {
    PositionCodes table;
    constexpr int codes_of_length[] = {1, 3, 8, 12, 24, 16};  // of 3 to 8 bits
    unsigned code = 0;
    int upper = 0;
    for (int length = 3; length <= 8; ++length, code <<= 1)
        for (int n = 0; n < codes_of_length[length - 3]; ++n, ++upper, ++code) {
            const unsigned first = code << (8 - length);
            table.bits[upper] = static_cast<std::uint8_t>(length);
            table.code[upper] = static_cast<std::uint8_t>(first);
            for (unsigned rest = 0; rest < (1u << (8 - length)); ++rest) {
                table.upper[first | rest] = static_cast<std::uint8_t>(upper);
                table.upper_bits[first | rest] = static_cast<std::uint8_t>(length);
            }
        }
    return table;
}
constexpr PositionCodes position_codes = make_position_codes();

struct BitReader {
    std::span<const std::uint8_t> in;
    std::size_t at = 0;
    unsigned held = 0;
    int left = 0;
    bool bit(int& out) {
        if (left == 0) {
            if (at == in.size()) return false;
            held = in[at++];
            left = 8;
        }
        --left;
        out = static_cast<int>((held >> left) & 1);
        return true;
    }
    bool bits(int count, int& out) {
        out = 0;
        for (int b = 0; count-- > 0; out = (out << 1) | b)
            if (!bit(b)) return false;
        return true;
    }
};

struct BitWriter {
    std::vector<std::uint8_t> out;
    unsigned held = 0;
    int used = 0;
    void put(unsigned value, int count) {  // the low count bits of value, highest first
        while (count-- > 0) {
            held = (held << 1) | ((value >> count) & 1);
            if (++used == 8) {
                out.push_back(static_cast<std::uint8_t>(held));
                held = 0;
                used = 0;
            }
        }
    }
    void finish() {
        if (used) out.push_back(static_cast<std::uint8_t>(held << (8 - used)));
        used = 0;
    }
};

bool read_symbol(AdaptiveTree& tree, BitReader& in, int& symbol) {
    int c = tree.child[root];
    while (c < nodes) {
        int b = 0;
        if (!in.bit(b)) return false;
        c = tree.child[c + b];
    }
    symbol = c - nodes;
    tree.update(symbol);
    return true;
}

void write_symbol(AdaptiveTree& tree, BitWriter& out, int symbol) {
    std::array<std::uint8_t, nodes> path;  // the bits from the leaf up
    int length = 0;
    for (int k = tree.parent[symbol + nodes]; k != root; k = tree.parent[k]) path[length++] = k & 1;
    while (length > 0) out.put(path[--length], 1);
    tree.update(symbol);
}

bool read_position(BitReader& in, int& position) {
    int first = 0;
    if (!in.bits(8, first)) return false;
    int rest = 0;
    if (!in.bits(position_codes.upper_bits[first] - 2, rest)) return false;
    const int low = ((first << (position_codes.upper_bits[first] - 2)) | rest) & 0x3F;
    position = (position_codes.upper[first] << 6) | low;
    return true;
}

void write_position(BitWriter& out, int position) {
    const int upper = position >> 6;
    out.put(position_codes.code[upper] >> (8 - position_codes.bits[upper]), position_codes.bits[upper]);
    out.put(static_cast<unsigned>(position & 0x3F), 6);
}

}  // namespace

bool td0_expand(std::span<const std::uint8_t> in, std::size_t limit, std::vector<std::uint8_t>& out,
                std::string& reason) {
    BitReader bits{in};
    AdaptiveTree tree;
    std::array<std::uint8_t, ring_bytes> ring;
    ring.fill(' ');
    int r = ring_bytes - look_ahead;
    out.clear();
    const auto put = [&](std::uint8_t byte) {
        out.push_back(byte);
        ring[r] = byte;
        r = (r + 1) & ring_mask;
    };
    for (;;) {
        int symbol = 0;
        if (!read_symbol(tree, bits, symbol)) return true;
        int position = 0;
        if (symbol >= first_length_symbol && !read_position(bits, position)) return true;
        const std::size_t length =
            symbol < first_length_symbol ? 1 : static_cast<std::size_t>(symbol - first_length_symbol + threshold + 1);
        if (out.size() + length > limit) {
            reason = "its compressed data expands past any diskette";
            return false;
        }
        if (symbol < first_length_symbol) {
            put(static_cast<std::uint8_t>(symbol));
            continue;
        }
        const int from = (r - position - 1) & ring_mask;
        for (std::size_t k = 0; k < length; ++k) put(ring[(from + static_cast<int>(k)) & ring_mask]);
    }
}

std::vector<std::uint8_t> td0_compress(std::span<const std::uint8_t> bytes) {
    constexpr int hash_size = 1 << 15;
    constexpr int chain_steps = 48;                    // candidates tried for each match
    constexpr int farthest = ring_bytes - look_ahead;  // a match never reaches the ring's blanks
    const auto hash = [&](std::size_t at) {
        return ((bytes[at] << 10) ^ (bytes[at + 1] << 5) ^ bytes[at + 2]) & (hash_size - 1);
    };
    std::vector<int> head(hash_size, -1);
    std::vector<int> previous(bytes.size(), -1);
    const auto insert = [&](std::size_t at) {
        if (at + 2 >= bytes.size()) return;
        const int h = hash(at);
        previous[at] = head[h];
        head[h] = static_cast<int>(at);
    };
    BitWriter out;
    AdaptiveTree tree;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t most = std::min<std::size_t>(look_ahead, bytes.size() - at);
        std::size_t best = 0, distance = 0;
        if (most > threshold) {
            int steps = chain_steps;
            for (int from = head[hash(at)]; from >= 0 && steps-- > 0; from = previous[from]) {
                const std::size_t gap = at - static_cast<std::size_t>(from);
                if (gap > static_cast<std::size_t>(farthest)) break;
                std::size_t length = 0;
                while (length < most && bytes[from + length] == bytes[at + length]) ++length;
                if (length > best) best = length, distance = gap;
                if (best == most) break;
            }
        }
        if (best > threshold) {
            write_symbol(tree, out, first_length_symbol + static_cast<int>(best) - threshold - 1);
            write_position(out, static_cast<int>(distance) - 1);
            for (std::size_t k = 0; k < best; ++k) insert(at + k);
            at += best;
        } else {
            write_symbol(tree, out, bytes[at]);
            insert(at);
            ++at;
        }
    }
    out.finish();
    // Readers of the format fetch its bits two bytes ahead and stop where the file ends: the
    // stream's last symbols reach them only with bytes after them.
    out.out.insert(out.out.end(), 2, 0);
    return std::move(out.out);
}

}  // namespace media
