// Access to the embedded table blobs.
//
// Each member <stem>.bin of an archive tables/*.tar.xz is embedded by the build into
// read-only memory under the symbols ombrel_table_<stem> (first byte, 16-byte aligned)
// and ombrel_table_<stem>_end (one past the last byte). A module declares the blobs it
// reads with OMBREL_TABLE_BLOB and describes their contents with a generated index.
#pragma once

#include <bit>
#include <cstddef>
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

// One record of a generated index: offsets and length in elements from the blob start.
struct TableIndexEntry {
    std::string_view name;
    std::size_t grid_offset;
    std::size_t values_offset;
    std::size_t size;
};

}  // namespace ombrel::data
