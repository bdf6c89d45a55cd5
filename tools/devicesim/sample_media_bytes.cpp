// Encoders for the sample device's media files. The JPEG writer emits only
// DC coefficients (every AC run ends at once), which every baseline decoder
// accepts and which keeps the encoder a page long; the quantisation table is
// all ones so colours survive exactly to within rounding.
#include "sample_media_bytes.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace devicesim {
namespace {

void put16be(std::string& out, unsigned v) {
    out.push_back(char((v >> 8) & 0xFF));
    out.push_back(char(v & 0xFF));
}

void put32be(std::string& out, uint32_t v) {
    out.push_back(char((v >> 24) & 0xFF));
    out.push_back(char((v >> 16) & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
    out.push_back(char(v & 0xFF));
}

struct Rgb {
    double r, g, b;
};

// The colour of pixel (x, y): a diagonal gradient whose hues depend on seed.
Rgb gradient(int x, int y, int w, int h, uint32_t seed) {
    const double fx = double(x) / std::max(1, w - 1);
    const double fy = double(y) / std::max(1, h - 1);
    const double a = double((seed * 2654435761u) >> 24) / 255.0;
    return {255.0 * (0.2 + 0.8 * fx * (1 - a) + 0.3 * a),
            255.0 * (0.1 + 0.7 * fy),
            255.0 * (0.9 - 0.6 * fx * fy * (0.5 + a / 2))};
}

// Entropy-coded segment writer: MSB-first bits with 0xFF byte stuffing.
class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}
    void put(uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((bits >> i) & 1);
            if (++n_ == 8) emit();
        }
    }
    void flush() {
        while (n_ != 0) put(1, 1);  // pad with one bits
    }

private:
    void emit() {
        out_.push_back(char(acc_));
        if (acc_ == 0xFF) out_.push_back('\0');
        acc_ = 0;
        n_ = 0;
    }
    std::string& out_;
    uint32_t acc_ = 0;
    int n_ = 0;
};

// Standard luminance DC table (ITU T.81 table K.3): code lengths per
// category 0..11 and the canonical codes they produce.
const uint8_t kDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcCodeLen[12] = {2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9};
const uint16_t kDcCode[12] = {0x0, 0x2, 0x3, 0x4, 0x5, 0x6, 0xE, 0x1E, 0x3E, 0x7E, 0xFE, 0x1FE};

void put_dc(BitWriter& bw, int diff) {
    int magnitude = diff < 0 ? -diff : diff;
    int category = 0;
    while (magnitude > 0) {
        ++category;
        magnitude >>= 1;
    }
    bw.put(kDcCode[category], kDcCodeLen[category]);
    if (category > 0) {
        const int bits = diff < 0 ? diff + (1 << category) - 1 : diff;
        bw.put(uint32_t(bits), category);
    }
    bw.put(0, 1);  // end of block: the AC table's only code, "0"
}

}  // namespace

std::string make_jpeg(int width, int height, uint32_t seed) {
    width = std::max(8, (width + 7) / 8 * 8);
    height = std::max(8, (height + 7) / 8 * 8);
    std::string out;
    out += "\xFF\xD8";
    // JFIF APP0
    out += "\xFF\xE0";
    put16be(out, 16);
    out += std::string("JFIF\0\x01\x01\x00", 8);
    put16be(out, 1);
    put16be(out, 1);
    out += std::string("\0\0", 2);
    // One quantisation table of ones.
    out += "\xFF\xDB";
    put16be(out, 67);
    out.push_back('\0');
    out += std::string(64, '\x01');
    // Baseline frame, three components, no subsampling, all on table 0.
    out += "\xFF\xC0";
    put16be(out, 17);
    out.push_back('\x08');
    put16be(out, unsigned(height));
    put16be(out, unsigned(width));
    out.push_back('\x03');
    for (int c = 1; c <= 3; ++c) {
        out.push_back(char(c));
        out.push_back('\x11');
        out.push_back('\0');
    }
    // DC table 0 (standard) and AC table 0 holding only end-of-block.
    out += "\xFF\xC4";
    put16be(out, 2 + 17 + 12 + 17 + 1);
    out.push_back('\x00');
    out.append(reinterpret_cast<const char*>(kDcBits), 16);
    for (int v = 0; v < 12; ++v) out.push_back(char(v));
    out.push_back('\x10');
    out.push_back('\x01');
    out += std::string(15, '\0');
    out.push_back('\0');
    // Scan of all three components.
    out += "\xFF\xDA";
    put16be(out, 12);
    out.push_back('\x03');
    for (int c = 1; c <= 3; ++c) {
        out.push_back(char(c));
        out.push_back('\0');
    }
    out += std::string("\x00\x3F\x00", 3);

    BitWriter bw(out);
    int pred[3] = {0, 0, 0};
    for (int by = 0; by < height / 8; ++by) {
        for (int bx = 0; bx < width / 8; ++bx) {
            const Rgb p = gradient(bx * 8 + 4, by * 8 + 4, width, height, seed);
            const double ycc[3] = {
                0.299 * p.r + 0.587 * p.g + 0.114 * p.b,
                128 - 0.168736 * p.r - 0.331264 * p.g + 0.5 * p.b,
                128 + 0.5 * p.r - 0.418688 * p.g - 0.081312 * p.b};
            for (int c = 0; c < 3; ++c) {
                // The DC coefficient of a flat block is 8 x (level - 128).
                const int dc = int(std::lround(8.0 * (std::clamp(ycc[c], 0.0, 255.0) - 128.0)));
                put_dc(bw, dc - pred[c]);
                pred[c] = dc;
            }
        }
    }
    bw.flush();
    out += "\xFF\xD9";
    return out;
}

std::string make_png(int width, int height, uint32_t seed) {
    width = std::max(1, width);
    height = std::max(1, height);
    auto chunk = [](std::string& out, const char* type, const std::string& data) {
        put32be(out, uint32_t(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        put32be(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    std::string raw;
    raw.reserve(size_t(height) * (1 + 3 * size_t(width)));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // filter type None
        for (int x = 0; x < width; ++x) {
            const Rgb p = gradient(x, y, width, height, seed);
            raw.push_back(char(std::clamp(int(p.r), 0, 255)));
            raw.push_back(char(std::clamp(int(p.g), 0, 255)));
            raw.push_back(char(std::clamp(int(p.b), 0, 255)));
        }
    }
    uLongf packed_len = compressBound(uLong(raw.size()));
    std::vector<Bytef> packed(packed_len);
    if (compress2(packed.data(), &packed_len, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9) != Z_OK)
        return std::string();

    std::string out("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    put32be(ihdr, uint32_t(width));
    put32be(ihdr, uint32_t(height));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no interlace
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packed_len));
    chunk(out, "IEND", std::string());
    return out;
}

std::string make_mp3(int ms) {
    // 128 kbit/s at 44.1 kHz: 417-byte frames (no padding) of 1152 samples.
    const int frames = std::max(1, int(std::lround(ms / (1152.0 / 44.1))));
    std::string frame("\xFF\xFB\x90\x64", 4);
    frame += std::string(417 - 4, '\0');
    std::string out;
    out.reserve(size_t(frames) * frame.size());
    for (int i = 0; i < frames; ++i) out += frame;
    return out;
}

std::string make_mp4_box_file(const char brand[4], size_t payload_bytes) {
    std::string out;
    put32be(out, 20);
    out += "ftyp";
    out.append(brand, 4);
    put32be(out, 0);
    out.append(brand, 4);
    put32be(out, 8);
    out += "free";
    put32be(out, uint32_t(8 + payload_bytes));
    out += "mdat";
    out += std::string(payload_bytes, '\0');
    return out;
}

}  // namespace devicesim
