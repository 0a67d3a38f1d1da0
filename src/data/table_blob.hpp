// Access to the embedded table blobs.
//
// Each member <stem>.bin of an archive tables/*.tar.xz is embedded by the build into
// read-only memory under the symbols ombrel_table_<stem> (first byte, 16-byte aligned)
// and ombrel_table_<stem>_end (one past the last byte). A module declares the blobs it
// reads with OMBREL_TABLE_BLOB and describes their contents with a generated index.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

static_assert(std::endian::native == std::endian::little, "table blobs are little-endian");

// Declares blob `stem` as an array of `count` elements of `type` (count comes from the
// generated index, so records can refer into the blob in constant initialisers).
#define OMBREL_TABLE_BLOB(type, stem, count)                 \
    extern "C" const type ombrel_table_##stem[count];        \
    extern "C" const unsigned char ombrel_table_##stem##_end[]

// Size in bytes of the embedded blob, for consistency checks against the index.
#define OMBREL_TABLE_BLOB_BYTES(stem) \
    static_cast<std::size_t>(ombrel_table_##stem##_end - reinterpret_cast<const unsigned char*>(ombrel_table_##stem))

namespace ombrel::data {

// How an array of doubles is stored in a blob (tools/value_codes.py): `width` little-endian
// bytes per value holding c = M * count + (p - pmin), the value being M * 10^p (base 10) or
// M * 2^p (base 2), rebuilt by one exact operation, or M * 10^p times 1e6 (base 6: energies
// read in MeV, rebuilt by the generator's own two operations); base 0 is raw doubles (width
// 8). The generator checks that every array decodes to the very same doubles.
struct CodedArray {
    std::uint32_t offset;  // bytes from the blob start
    std::uint8_t width;
    std::uint8_t base;
    std::int16_t pmin;
    std::uint16_t count;
};

namespace detail {

template <class Code, unsigned Width>
void decode_codes(const unsigned char* p, const CodedArray& a, std::size_t n, double* out) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const Code count = a.count;
    for (std::size_t i = 0; i < n; ++i, p += Width) {
        Code c = 0;
        std::memcpy(&c, p, Width);
        const Code q = c / count;
        const double m = static_cast<double>(q);  // exact: the generator keeps M < 2^53
        const int e = a.pmin + static_cast<int>(c - q * count);
        if (a.base == 2) {
            out[i] = std::ldexp(m, e);
        } else {
            out[i] = e >= 0 ? m * kPow10[e] : m / kPow10[-e];
            if (a.base == 6) out[i] *= 1e6;
        }
    }
}

}  // namespace detail

// Decodes n values of a coded array into out.
inline void decode_array(const unsigned char* blob, const CodedArray& a, std::size_t n, double* out) {
    const unsigned char* p = blob + a.offset;
    switch (a.width) {
        case 1: return detail::decode_codes<std::uint32_t, 1>(p, a, n, out);
        case 2: return detail::decode_codes<std::uint32_t, 2>(p, a, n, out);
        case 3: return detail::decode_codes<std::uint32_t, 3>(p, a, n, out);
        case 4: return detail::decode_codes<std::uint32_t, 4>(p, a, n, out);
        case 5: return detail::decode_codes<std::uint64_t, 5>(p, a, n, out);
        case 6: return detail::decode_codes<std::uint64_t, 6>(p, a, n, out);
        case 7: return detail::decode_codes<std::uint64_t, 7>(p, a, n, out);
        default: std::memcpy(out, p, n * sizeof(double));  // raw doubles
    }
}

// One record of a generated index: its grid and values as coded arrays of `size` values.
struct TableIndexEntry {
    std::string_view name;
    CodedArray grid;
    CodedArray values;
    std::size_t size;
};

}  // namespace ombrel::data
